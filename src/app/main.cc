// Start-up, in its fixed order, then serve until the process is told to stop.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "app/handover.h"
#include "app/server.h"
#include "campaigns/queue.h"
#include "campaigns/usage.h"
#include "contacts/contact_index.h"
#include "contacts/importer.h"
#include "core/app.h"
#include "core/lifecycle.h"
#include "core/log.h"
#include "core/pagekey.h"
#include "core/memory.h"
#include "core/schema.h"
#include "maintenance/updater.h"
#include "media/store.h"
#include "whatsapp/accounts.h"
#include "whatsapp/connector/library.h"
#include "whatsapp/mock_library.h"
#include "window/launcher.h"

using namespace quillomar;

namespace {

[[noreturn]] void fatal(const std::string& message) { lifecycle::startFailed(message); }

// This user's own copy answers: wake it, show its page and step aside. The key
// goes only to a copy that has proven it knows it.
[[noreturn]] void handOver(const std::string& url, const App& app) {
  (void)handover::wakeRunning(url, app.pageKey);
  log::line("Quillomar is already running on this computer: " + url);
  window::showApp(url, nullptr, {.windowOff = app.cfg.windowOff, .key = app.pageKey});
  lifecycle::exitNow(0);
}

}  // namespace

int main(int argc, char** argv) {
  // The data folder holds the WhatsApp login keys: nothing in it is for others.
  platform::restrictNewFiles();
  if (window::viewerMain(argc, argv)) return 0;
  log::installCrashHandler();

  static App app;
  app.cfg = configFromEnv();
  Config& cfg = app.cfg;
  app.pageKey = pagekey::forThisRun(lifecycle::configFolder());
  if (argc == 2 && std::string(argv[1]) == "--quit") lifecycle::exitNow(handover::quitRunning(cfg, app.pageKey));
  if (!cfg.localMode && cfg.password.empty())
    fatal("Refusing to listen on a public address without APP_PASSWORD set.");

  const std::string url = cfg.localURL();
  static lifecycle::Instance instance;
  auto lockStart = std::chrono::steady_clock::now();
  for (;;) {
    auto [running, st] = lifecycle::holdInstance(instance, url, cfg.restart);
    if (st) break;
    // Whatever answers at the lock's address without the proof is not handed
    // anything; the copy that holds the lock may still be coming up.
    if (!running.empty() && handover::proveRunning(running, app.pageKey) == handover::Answer::own)
      handOver(running, app);
    if (std::chrono::steady_clock::now() - lockStart > std::chrono::seconds(12)) {
      log::line("another copy of Quillomar holds the lock but does not answer: " + running);
      lifecycle::exitNow(0);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }

  http::Router router;
  server::registerRoutes(app, router);
  auto srv = server::build(app, router);
  int port = std::atoi(cfg.port.c_str());
  bool bound = port > 0 && port <= 65535 && srv->bind_to_port(cfg.host, port);
  for (int i = 0; !bound && cfg.restart && i < 40; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    bound = srv->bind_to_port(cfg.host, port);
  }
  if (!bound) {
    auto who = handover::proveRunning(url, app.pageKey);
    if (who == handover::Answer::own) handOver(url, app);
    if (who == handover::Answer::other) fatal(lifecycle::portHeldMessage(cfg.port));
    fatal("listen tcp " + cfg.host + ":" + cfg.port + ": bind: address already in use or not available. Port " +
          cfg.port + " is used by another program: close it, or set PORT to choose another port.");
  }

  cfg.dataDir = cfg.dataDir.empty() ? lifecycle::defaultDataDir() : cfg.dataDir;
  if (auto st = platform::makePrivateDir(cfg.dataDir); !st)
    fatal("cannot use the data folder " + cfg.dataDir + ": " + st.message());
  if (!platform::canCreateFileIn(cfg.dataDir)) fatal("cannot write in the data folder " + cfg.dataDir);
  // SQLite gives the -wal and -shm files the database file's permissions, so
  // files that older versions left open are closed before anything is opened.
  platform::keepPrivate(cfg.dataDir);
  log::openFile(cfg.dataDir + "/quillomar.log");
  if (auto program = maintenance::ownProgramFile()) maintenance::cleanupOldUpdate(*program);

  auto appDb = db::Db::open(cfg.dataDir + "/app.db");
  if (!appDb) fatal("open app.db: " + appDb.message());
  app.db = std::move(*appDb);
  if (auto st = db::migrate(*app.db); !st) fatal("migrate: " + st.message());
  static contacts::ContactIndexer contactIndexer(*app.db);
  contacts::importAtStart(*app.db);
  memory::release(*app.db);

  static maintenance::Updater updater(
      {.serverURL = maintenance::serverResolver(*app.db, cfg.updateServer, lifecycle::appDir),
       .keys = maintenance::trustedKeys(cfg.updateKeys)});
  app.updater = &updater;

  static media::Store mediaStore(cfg.dataDir, *app.db);
  app.media = &mediaStore;
  std::thread([] { mediaStore.cleanup(); }).detach();

  static auto attachments = whatsapp::storeAttachments(mediaStore);
  static whatsapp::Accounts accounts(*app.db, attachments.get());
  app.accounts = &accounts;
  app.accountCanSend = [](int64_t id) { return app.accounts->canSend(id); };
  app.accountsWithQueued = [] {
    // A snapshot is enough to decide on idling, and it does not wait behind a write.
    auto rd = app.db->read();
    auto ids = campaigns::accountsWithQueued(rd);
    return ids ? *ids : std::vector<int64_t>();
  };

  static campaigns::Queue queue(*app.db, *app.accounts, app.media);
  app.queue = &queue;
  queue.Start();
  // Receipts are written in batches a few milliseconds behind; a quit or an
  // idle stop must not drop the ones already accepted.
  lifecycle::atExit([] { queue.drainFor(std::chrono::seconds(2)); });

  auto waDb = db::Db::open(cfg.dataDir + "/whatsapp.db");
  if (!waDb) fatal("open whatsapp.db: " + waDb.message());
  app.waDb = std::move(*waDb);
  // The real connection runs in the connector child; the mock mode needs none.
  static std::unique_ptr<whatsapp::Library> waLibrary =
      cfg.mock ? whatsapp::mockLibrary({cfg.mockBan, cfg.mockFail, cfg.mockSendLog})
               : whatsapp::connector::connectorLibrary(cfg.node, cfg.connector);
  if (auto st = app.accounts->Start(app.waDb.get(), waLibrary.get()); !st)
    fatal("start the accounts: " + st.message());

  if (cfg.localMode && !cfg.keepRunning) lifecycle::startIdleStop(app);

  std::printf("Quillomar by Ovenbird Studio is running. Open %s in your browser. Close this window to stop it.\n",
              url.c_str());
  std::printf("Data folder: %s\n", cfg.dataDir.c_str());
  std::fflush(stdout);

  if (cfg.localMode && !cfg.noBrowser && !cfg.restart) {
    std::thread([url] {
      window::showApp(url, [] { return app.presence.openPages.load() > 0; },
                      {.windowOff = app.cfg.windowOff, .key = app.pageKey});
    }).detach();
  }

  log::line("started; data folder: " + cfg.dataDir);
  srv->listen_after_bind();
  fatal("serving stopped");
}
