/*
 * Keeps one connector process running and turns its stream of lines into answered calls, queued
 * events and served store requests. The supervisor thread starts a child, waits for its hello,
 * then sleeps until its output ends, cleans up and starts the next after a back-off. Meanwhile a
 * reader thread routes each line: results wake the caller waiting in call(), events go to the
 * dispatcher's queue, store requests to a queue of the child's own. mu_ guards the state of the
 * current child and the table of open calls, evMu_ the event queue, and writeMu_ is held for the
 * whole of a write.
 */
#include "whatsapp/connector/link.h"


#include "contacts/phone.h"
#include "core/log.h"
#include "whatsapp/connector/protocol.h"

namespace quillomar::whatsapp::connector {
namespace {

using std::chrono::steady_clock;

// Store requests go on a queue of their own: the reader must never wait on a
// write to the child, or a child blocked on its own output would stall both.
struct Queue {
  Mutex mu;
  CondVar cv;
  std::deque<json> items;
  bool stop = false;
  void push(json j) {
    {
      MutexLock l(mu);
      items.push_back(std::move(j));
    }
    cv.notify_one();
  }
  // Returns false only once the queue is both closed and empty, so requests queued before close()
  // are still handed out.
  bool pop(json& out) {
    MutexLock l(mu);
    cv.wait(l, [&] { return stop || !items.empty(); });
    if (items.empty()) return false;
    out = std::move(items.front());
    items.pop_front();
    return true;
  }
  void close() {
    {
      MutexLock l(mu);
      stop = true;
    }
    cv.notify_all();
  }
};

}  // namespace

Link::Link(LinkOptions opts, Handlers h) : opts_(std::move(opts)), h_(std::move(h)) {}

Link::~Link() { stop(); }

// The supervisor is joined first because it still queues events while it winds down a child; only
// then is the dispatcher told to end. Events still queued at that point are dropped. The
// joinable() checks let the destructor call this again after an explicit stop().
void Link::stop() {
  {
    MutexLock l(mu_);
    stop_ = true;
    if (child_) child_->kill();
  }
  cv_.notify_all();
  if (supervisor_.joinable()) supervisor_.join();
  {
    MutexLock l(evMu_);
    evStop_ = true;
  }
  evCv_.notify_all();
  if (dispatcher_.joinable()) dispatcher_.join();
}

void Link::start() {
  dispatcher_ = std::thread([this] { deliver(); });
  supervisor_ = std::thread([this] { supervise(); });
}

bool Link::running() const {
  MutexLock l(mu_);
  return running_;
}

bool Link::waitRunning(Deadline deadline) {
  MutexLock l(mu_);
  // Only the first start is worth waiting for; later the state is known.
  cv_.wait_until(l, deadline, [&]() REQUIRES(mu_) { return running_ || stop_ || settled_; });
  return running_;
}

std::string Link::why() const {
  MutexLock l(mu_);
  return running_ ? std::string() : why_;
}

void Link::killChild() {
  MutexLock l(mu_);
  if (child_) child_->kill();
}

// One pass of the loop is one child's whole life. A failed prepare or start takes the same path to
// the back-off as a child that died, so both are tried again until stop_ is set.
void Link::supervise() {
  size_t failures = 0;
  for (;;) {
    {
      MutexLock l(mu_);
      if (stop_) return;
    }
    auto began = steady_clock::now();
    auto child = [&]() -> Result<Child> {
      if (opts_.prepare) {
        if (auto st = opts_.prepare(); !st) return st.error();
      }
      return Child::start(opts_.program, opts_.args, opts_.env);
    }();
    bool greeted = false;
    if (!child) {
      MutexLock l(mu_);
      why_ = "the WhatsApp connector could not start: " + child.message();
    } else {
      Queue storeQ;
      std::thread storeT([&] {
        json req;
        while (storeQ.pop(req)) {
          // The id goes back just as it came, whatever its JSON type, so the child can match the
          // answer; it is null when the request had none.
          json reply{{"type", "stored"}, {"id", req.value("id", json())}};
          auto r = h_.store ? h_.store(req) : Result<json>(err("no device store"));
          if (r) {
            reply["ok"] = true;
            reply["value"] = std::move(*r);
          } else {
            reply["ok"] = false;
            reply["error"] = r.message();
          }
          // The connector, restarted, asks again.
          if (auto st = writeLine(reply); !st) log::info("[connector] answering a store request: {}", st.message());
        }
      });
      {
        MutexLock l(mu_);
        // Both child_ and toStore_ refer to locals of this pass, so they must be cleared below
        // before the block ends.
        child_ = &*child;
        hello_ = false;
        toStore_ = [&storeQ](json j) { storeQ.push(std::move(j)); };
      }
      std::thread errT([&] { readErr(*child); });
      std::thread outT([&] {
        readOut(*child);
        // Wakes the hello wait below, so a child that dies at once is noticed right away and not
        // after the full helloTimeout.
        MutexLock l(mu_);
        outDone_ = true;
        cv_.notify_all();
      });
      {
        MutexLock l(mu_);
        cv_.wait_for(l, opts_.helloTimeout, [&]() REQUIRES(mu_) { return hello_ || stop_ || outDone_; });
        if (!hello_ && !stop_ && !outDone_) {
          why_ = "the WhatsApp connector did not start in time";
          log::line("[connector] the connector did not answer at start; restarting it");
          child->kill();
        }
        // In that case stop() found child_ null and killed nothing; without this kill the join
        // below would wait for a child nobody ends.
        if (stop_) child->kill();  // the stop may have come before child_ was set
        greeted = hello_;
      }
      // Blocks for as long as the child keeps its output open. The order after it matters: with
      // the reader gone nothing more is pushed to storeQ, and the kill makes sure that wait()
      // returns even if the child closed its output but lives on.
      outT.join();
      child->kill();
      int status = child->wait();
      errT.join();
      storeQ.close();
      storeT.join();
      bool stopping;
      {
        MutexLock w(writeMu_);  // no write may still hold the child
        MutexLock l(mu_);
        stopping = stop_;
        child_ = nullptr;
        toStore_ = nullptr;
        outDone_ = false;
        // A reason set before the hello, such as a time-out or a protocol mismatch, is kept; the
        // general text replaces it only if the child had been running or no reason is known.
        if (status == kNodeRefusesWindows) why_ = kNeedsWindows10;
        else if (running_ || why_.empty()) why_ = "the WhatsApp connector stopped; it is being restarted";
        running_ = false;
      }
      // Must follow the clearing of running_: call() checks running_ and registers under the same
      // lock, so no call can slip into pending_ after this sweep and be left waiting.
      failPending("the WhatsApp connector stopped");
      if (!stopping) log::info("[connector] the connector stopped (exit status {})", status);
      if (greeted) {
        MutexLock l(evMu_);
        std::string why;
        {
          MutexLock l2(mu_);
          why = why_;
        }
        events_.push_back(json{{"type", "_stopped"}, {"why", why}});
        evCv_.notify_one();
      }
    }
    // With the default waits, failures 0, 1 and 2 give 1, 2 and 5 seconds, and from 5 on it stays
    // at 60. A child that said hello and lasted 60 seconds sets the count back, so its restart
    // comes after 1 second.
    if (greeted && steady_clock::now() - began >= opts_.healthy) failures = 0;
    {
      MutexLock l(mu_);
      settled_ = true;
    }
    cv_.notify_all();
    auto wait = opts_.backoff.empty() ? std::chrono::milliseconds(1000)
                                      : opts_.backoff[std::min(failures, opts_.backoff.size() - 1)];
    ++failures;
    MutexLock l(mu_);
    // Only the first failed start in a row is logged; the retries after it stay quiet.
    if (!child && failures == 1) log::info("[connector] {}", why_);
    cv_.wait_for(l, wait, [&]() REQUIRES(mu_) { return stop_; });
  }
}

void Link::readOut(Child& child) {
  std::string line;
  while (child.readLine(line)) onLine(line);
}

void Link::readErr(Child& child) {
  std::string line;
  while (child.readErrLine(line)) {
    if (line.size() > 300) line.resize(300);
    // Library errors can name a JID: strangers' numbers show by their last digits only.
    if (!line.empty()) log::line("[connector] " + contacts::maskNumbers(line));
  }
}

// Runs on the reader thread, so it only hands work over and never waits for a handler. Text that
// is no JSON object gets an empty type and ends at the log line at the bottom.
void Link::onLine(const std::string& line) {
  if (line.empty()) return;
  auto j = parseJSON(line);
  std::string type = j && j->is_object() ? j->value("type", "") : "";
  if (type == "result") {
    auto idIt = j->find("id");
    if (idIt == j->end() || !idIt->is_number_integer()) type.clear();
    else {
      std::shared_ptr<Pending> p;
      {
        MutexLock l(mu_);
        auto it = pending_.find(idIt->get<int64_t>());
        if (it == pending_.end()) return;  // its caller gave up at the deadline
        p = it->second;
        // Taking the entry out here means a call is answered once. The shared pointer keeps it
        // alive even if the caller leaves in the meantime. mu_ is released before the entry's own
        // lock is taken, and the two are never held together.
        pending_.erase(it);
      }
      MutexLock l(p->mu);
      p->done = true;
      p->ok = j->value("ok", false);
      if (p->ok) p->value = j->value("value", json());
      else p->error = j->value("error", "the WhatsApp connector failed");
      p->cv.notify_all();
      return;
    }
  } else if (type == "event") {
    MutexLock l(evMu_);
    events_.push_back(std::move(*j));
    evCv_.notify_one();
    return;
  } else if (type == "store") {
    MutexLock l(mu_);
    if (toStore_) toStore_(std::move(*j));
    return;
  } else if (type == "hello") {
    int protocol = j->value("protocol", 0);
    MutexLock l(mu_);
    // A missing version reads as 0 and so fails too. hello_ stays false, so the supervisor treats
    // this as a failed start and the waits keep growing.
    if (protocol != kProtocol) {
      why_ = fmt::format("the WhatsApp connector does not match this program (protocol {}, expected {})",
                         protocol, kProtocol);
      log::info("[connector] {}", why_);
      if (child_) child_->kill();
      return;
    }
    hello_ = true;
    running_ = true;
    settled_ = true;
    why_.clear();
    cv_.notify_all();
    MutexLock l2(evMu_);
    events_.push_back(json{{"type", "_started"}});
    evCv_.notify_one();
    return;
  }
  // The content may hold keys: the log gets only its size.
  log::info("[connector] ignored a malformed line from the connector ({} bytes)", line.size());
}

void Link::failPending(const std::string& why) {
  std::map<int64_t, std::shared_ptr<Pending>> all;
  {
    MutexLock l(mu_);
    all.swap(pending_);
  }
  // Marked unanswered because the connector may have carried out the operation before it ended;
  // the caller can't assume that nothing happened.
  for (auto& [id, p] : all) {
    MutexLock l(p->mu);
    p->done = true;
    p->ok = false;
    p->unanswered = true;
    p->error = why;
    p->cv.notify_all();
  }
}

// The handler runs with evMu_ released, so a slow one delays later events but not the reader that
// queues them.
void Link::deliver() {
  for (;;) {
    json ev;
    {
      MutexLock l(evMu_);
      evCv_.wait(l, [&]() REQUIRES(evMu_) { return evStop_ || !events_.empty(); });
      if (evStop_) return;
      ev = std::move(events_.front());
      events_.pop_front();
    }
    std::string type = ev.value("type", "");
    if (type == "_started") {
      if (h_.started) h_.started();
    } else if (type == "_stopped") {
      if (h_.stopped) h_.stopped(ev.value("why", ""));
    } else if (h_.event) {
      h_.event(ev);
    }
  }
}

Status Link::writeLine(const json& j) {
  // Text that is not valid UTF-8 gets replacement characters, where dump() would otherwise throw.
  // Line breaks inside strings are escaped, so the one added below is the only one in the line.
  std::string text = j.dump(-1, ' ', false, json::error_handler_t::replace);
  text += '\n';
  MutexLock w(writeMu_);
  MutexLock l(mu_);
  Child* c = child_;
  // Only the pointer is read under mu_. Holding it through a write of up to 30 seconds would block
  // the reader and every state query.
  l.unlock();
  if (!c) return err("the WhatsApp connector is not running", ErrorCode::kNotSent);
  // The child outlives this write: the supervisor reaps it only after the
  // reader ends, and kill() is the only other thing done to it meanwhile.
  auto st = c->write(text, steady_clock::now() + std::chrono::seconds(30));
  if (!st) {
    // A cut line leaves the stream unreadable: start afresh.
    c->kill();
    return err(st.message(), ErrorCode::kNotSent);
  }
  return {};
}

// The error code tells how far the call got: kNotSent when the child was down or the write failed,
// kUnanswered when the deadline passed or the child stopped first, kNone when the connector itself
// reported a failure.
Result<json> Link::call(const std::string& op, json args, Deadline deadline) {
  auto p = std::make_shared<Pending>();
  int64_t id;
  {
    MutexLock l(mu_);
    if (!running_) return err(why_, ErrorCode::kNotSent);
    id = nextId_++;
    pending_[id] = p;
  }
  if (!args.is_object()) args = json::object();
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady_clock::now()).count();
  // Set after the caller's members, so these four names win over any of the same name in args.
  // With 1500 ms left timeout_ms is 1500; past the deadline it is 0 and the line is still sent.
  args["type"] = "call";
  args["id"] = id;
  args["op"] = op;
  args["timeout_ms"] = left > 0 ? left : 0;
  if (auto st = writeLine(args); !st) {
    MutexLock l(mu_);
    pending_.erase(id);
    return st.error();
  }
  MutexLock pl(p->mu);
  // The answer may arrive before this wait begins; the check of done then returns at once.
  if (!p->cv.wait_until(pl, deadline, [&]() REQUIRES(p->mu) { return p->done; })) {
    pl.unlock();
    MutexLock l(mu_);
    pending_.erase(id);
    return err("the WhatsApp connector did not answer in time", ErrorCode::kUnanswered);
  }
  if (!p->ok) return err(p->error, p->unanswered ? ErrorCode::kUnanswered : ErrorCode::kNone);
  return std::move(p->value);
}

}  // namespace quillomar::whatsapp::connector
