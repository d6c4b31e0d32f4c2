// A local update server and a signing key made for the test, so manifests can
// be signed, tampered with and served over loopback.
#pragma once
#include <httplib.h>
#include <openssl/evp.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/digest.h"
#include "core/json.h"
#include "core/text.h"
#include "maintenance/manifest.h"
#include "support/eventually.h"

namespace quillomar::maintenance::testkit {

// An Ed25519 key pair made afresh for each object. Two instances therefore have different keys,
// which is how tests obtain a signature the program must refuse.
class TestKey {
 public:
  TestKey() {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY_keygen_init(ctx);
    // OpenSSL allocates the key because key_ starts as null; the destructor frees it.
    EVP_PKEY_keygen(ctx, &key_);
    EVP_PKEY_CTX_free(ctx);
  }
  ~TestKey() { EVP_PKEY_free(key_); }
  // A copy would hold the same pointer, and the key would be freed twice.
  TestKey(const TestKey&) = delete;

  std::string rawPublic() const {
    // A raw Ed25519 public key is 32 bytes. n passes the buffer's size in and receives the length
    // written.
    std::string out(32, '\0');
    size_t n = out.size();
    EVP_PKEY_get_raw_public_key(key_, reinterpret_cast<unsigned char*>(out.data()), &n);
    return out;
  }
  std::string publicHex() const { return hexEncode(rawPublic()); }
  std::string publicBase64() const { return base64Encode(rawPublic()); }
  // Standard Base64 of the signature over msg.
  std::string sign(const std::string& msg) const {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // No digest is named because Ed25519 does its own hashing. It also signs the message in a
    // single call, so there is no update step, and the signature is 64 bytes.
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_);
    std::string sig(64, '\0');
    size_t n = sig.size();
    EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &n,
                   reinterpret_cast<const unsigned char*>(msg.data()), msg.size());
    EVP_MD_CTX_free(ctx);
    return base64Encode(sig);
  }
  // Signs u in place; a manifest that cannot be signed keeps an empty sig.
  Update& signInto(Update& u) const {
    // The signature fits the fields as they are now, so a test that wants a valid manifest has to
    // call this after its last change.
    if (auto m = updateMessage(u)) u.sig = sign(*m);
    return u;
  }

 private:
  EVP_PKEY* key_ = nullptr;
};

inline std::string manifestText(const Update& u) {
  ojson j{{"version", u.version}, {"notes", u.notes}, {"files", u.files}, {"sha256", u.sha256}};
  // An unsigned manifest lacks the key altogether instead of carrying an empty string.
  if (!u.sig.empty()) j["sig"] = u.sig;
  return j.dump();
}

// A program file's bytes: large enough to pass the size floor, different per seed.
inline std::string programBytes(size_t size, char seed = 'a') {
  std::string s(size, '\0');
  // The pattern repeats every 23 bytes: with seed 'a' it begins 'a', 'h', 'o'. The same size and
  // seed give the same bytes, so a test can rebuild what it expects.
  for (size_t i = 0; i < size; ++i) s[i] = char(seed + (i * 7) % 23);
  return s;
}

// Serves scripted answers by path, falling back to 404, and keeps a record of what was asked. The
// handler runs on the server's threads while the test calls the other methods, so the answers and
// both records are touched only under mu_.
class UpdateServer {
 public:
  // Tests fill this by position, as in {302, "", "/r1"}, so the order of the fields matters. If
  // both lengths are set, claimLength wins.
  struct Answer {
    int status = 200;
    std::string body;
    std::string location;
    // Announces this Content-Length, sends `body` and hangs up.
    size_t claimLength = 0;
    // Sends this many bytes chunked, with no Content-Length, instead of `body`.
    size_t streamLength = 0;
  };

  UpdateServer() {
    srv_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      Answer a;
      {
        std::lock_guard lock(mu_);
        // Recorded before the lookup, so requests that end in 404 are counted as well.
        requests_.push_back(req.path);
        headers_.push_back(req.headers);
        auto it = answers_.find(req.path);
        if (it == answers_.end()) {
          res.status = 404;
          return;
        }
        // The answer is copied out so that the lock is released before any body is sent; a long
        // stream then does not block the test's own calls.
        a = it->second;
      }
      res.status = a.status;
      if (!a.location.empty()) res.set_header("Location", a.location);
      if (a.claimLength) {
        // The provider runs after this handler has returned, so it keeps its own copy of the body.
        // The first call sends everything; the next finds nothing left and returns false, which
        // ends the connection short of the announced length.
        res.set_content_provider(a.claimLength, "application/octet-stream",
                                 [body = a.body](size_t offset, size_t, httplib::DataSink& sink) {
                                   if (offset < body.size()) sink.write(body.data() + offset, body.size() - offset);
                                   return offset < body.size();
                                 });
      } else if (a.streamLength) {
        res.set_chunked_content_provider("application/octet-stream",
                                         [left = a.streamLength](size_t, httplib::DataSink& sink) mutable {
                                           static const std::string block(64 * 1024, 'q');
                                           if (!left) {
                                             sink.done();
                                             return true;
                                           }
                                           // Sends blocks of 65,536 bytes and then the rest:
                                           // 3,000,000 bytes make 45 full blocks and one of
                                           // 50,880. The call after that finds left at 0 and
                                           // finishes the stream.
                                           size_t n = std::min(left, block.size());
                                           left -= n;
                                           return sink.write(block.data(), n);
                                         });
      } else {
        res.set_content(a.body, "application/octet-stream");
      }
    });
    // Binding happens before the thread starts, so port_ is already known when url() is first
    // used. The system picks a free port, which lets several servers run side by side.
    port_ = srv_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { srv_.listen_after_bind(); });
    // stop() before the loop runs would be lost and the join would hang.
    (void)quillomar::testing::eventually([&] { return srv_.is_running(); }, std::chrono::seconds(10),
                                         std::chrono::milliseconds(1));
  }
  ~UpdateServer() {
    // Stopping makes the listening call return; joining first would wait forever.
    srv_.stop();
    thread_.join();
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }
  // Replaces an earlier answer for the same path, from the next request on.
  void answer(const std::string& path, Answer a) {
    std::lock_guard lock(mu_);
    answers_[path] = std::move(a);
  }
  void manifest(const Update& u) { answer("/version.json", {200, manifestText(u), ""}); }
  std::vector<std::string> requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }
  // Looks at the latest request only. An empty result can mean no request yet, or a request
  // without that header.
  std::string lastHeader(const std::string& key) {
    std::lock_guard lock(mu_);
    if (headers_.empty()) return "";
    auto it = headers_.back().find(key);
    return it == headers_.back().end() ? "" : it->second;
  }
  // How many requests carried the header `key`.
  size_t requestsWith(const std::string& key) {
    std::lock_guard lock(mu_);
    size_t n = 0;
    // A header may occur several times in one request, so each request adds at most 1.
    for (auto& h : headers_) n += h.count(key) ? 1 : 0;
    return n;
  }

 private:
  httplib::Server srv_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::map<std::string, Answer> answers_;
  std::vector<std::string> requests_;
  std::vector<httplib::Headers> headers_;
};

}  // namespace quillomar::maintenance::testkit
