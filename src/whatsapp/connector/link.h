// Link: the program's end of the connector. Starts the child, reads its lines,
// matches results to calls by request id, ends a call at its deadline, serves
// the child's device-store requests, and restarts a child that died, with
// back-off. Events go to one handler, in order, on a task of their own.
// Called by sessions on HTTP workers, send loops and timers; its own
// supervisor, reader and dispatcher threads run the rest.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/json.h"
#include "core/mutex.h"
#include "core/result.h"
#include "whatsapp/client.h"
#include "whatsapp/connector/child.h"

namespace quillomar::whatsapp::connector {

// Node.js ends with this status on a Windows older than it supports, before
// the connector can say anything: the user is told what would help.
inline constexpr int kNodeRefusesWindows = 216;
inline constexpr const char* kNeedsWindows10 = "Quillomar needs Windows 10 or later to reach WhatsApp.";

struct LinkOptions {
  std::string program;            // node
  std::vector<std::string> args;  // the script and its arguments
  std::vector<std::pair<std::string, std::string>> env;
  // Runs before every start of the child, off the caller's task: puts the
  // script in place, so that one removed while the program runs comes back.
  std::function<Status()> prepare;
  // Waits before each restart; the last one repeats. A child that ran for
  // `healthy` starts the sequence again.
  std::vector<std::chrono::milliseconds> backoff{std::chrono::seconds(1), std::chrono::seconds(2),
                                                 std::chrono::seconds(5), std::chrono::seconds(15),
                                                 std::chrono::seconds(30), std::chrono::seconds(60)};
  std::chrono::milliseconds healthy = std::chrono::seconds(60);
  std::chrono::milliseconds helloTimeout = std::chrono::seconds(30);
};

class Link {
 public:
  struct Handlers {
    std::function<void(const json& event)> event;
    // A store request; its value, or an error for the child.
    std::function<Result<json>(const json& request)> store;
    // A new child said hello (the first one included).
    std::function<void()> started;
    // The child stopped; calls in flight have failed already.
    std::function<void(const std::string& why)> stopped;
  };

  Link(LinkOptions opts, Handlers h);
  ~Link();
  Link(const Link&) = delete;

  void start();
  // Ends the child and the link's tasks; calls fail from then on. Must not be
  // called from a handler, which runs on one of those tasks.
  void stop();
  // One operation; `args` is an object whose members go into the call line.
  Result<json> call(const std::string& op, json args, Deadline deadline);
  bool running() const;
  // Waits for the first connector to say hello; false at the deadline, or at
  // once when the connector is down after that.
  bool waitRunning(Deadline deadline);
  // Why the connector is not running ("" while it is).
  std::string why() const;
  // Kills the current child (tests: a crash on demand).
  void killChild();

 private:
  struct Pending {
    Mutex mu;
    CondVar cv;
    // State below is guarded by mu.
    bool done GUARDED_BY(mu) = false;
    bool ok GUARDED_BY(mu) = false;
    json value GUARDED_BY(mu);
    std::string error GUARDED_BY(mu);
    bool unanswered GUARDED_BY(mu) = false;
  };

  void supervise();
  void readOut(Child& child);
  void readErr(Child& child);
  void onLine(const std::string& line);
  void failPending(const std::string& why);
  void deliver();
  Status writeLine(const json& j);

  LinkOptions opts_;
  Handlers h_;

  mutable Mutex mu_;
  CondVar cv_;
  // State below is guarded by mu_.
  bool stop_ GUARDED_BY(mu_) = false;
  bool running_ GUARDED_BY(mu_) = false;
  bool hello_ GUARDED_BY(mu_) = false;
  bool settled_ GUARDED_BY(mu_) = false;  // the first child has said hello or failed
  std::string why_ GUARDED_BY(mu_) = "the WhatsApp connector has not started yet";
  Child* child_ GUARDED_BY(mu_) = nullptr;
  bool outDone_ GUARDED_BY(mu_) = false;
  // Hands a store request to the current child's store task.
  std::function<void(json)> toStore_ GUARDED_BY(mu_);
  int64_t nextId_ GUARDED_BY(mu_) = 1;
  std::map<int64_t, std::shared_ptr<Pending>> pending_ GUARDED_BY(mu_);

  // Keeps two calls' lines from interleaving on the child's input; taken
  // before mu_ wherever both are held.
  Mutex writeMu_ ACQUIRED_BEFORE(mu_);

  Mutex evMu_;
  CondVar evCv_;
  // State below is guarded by evMu_.
  std::deque<json> events_ GUARDED_BY(evMu_);
  bool evStop_ GUARDED_BY(evMu_) = false;

  std::thread supervisor_, dispatcher_;
};

}  // namespace quillomar::whatsapp::connector
