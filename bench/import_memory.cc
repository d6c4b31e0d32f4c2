// Memory during and after big work: the release binary's peak resident memory
// through a 250,000-row import by POST /api/contacts/import, of the CSV and of
// the workbook, each on a fresh program, and its resident memory 10 s after
// the answer.
#include <fstream>

#include "core/text.h"
#include "import_server.h"
#include "workbook.h"

using namespace quillomar::bench;

namespace {

constexpr long kAfterGoalMB = 40;

// One import on a fresh program: the peak (VmHWM, the kernel's own high-water
// mark of resident memory, so no short peak is missed between two looks) and
// VmRSS 10 s after the answer, with the time it took to get under the goal.
void measure(const std::string& bin, const std::string& dir, const std::string& what, const std::string& body,
             long peakGoalMB) {
  const std::string work = "peak RSS during a " + what + " import";
  const std::string peakGoal = "<= " + std::to_string(peakGoalMB) + " MB";
  const std::string afterGoal = "<= " + std::to_string(kAfterGoalMB) + " MB";
  Server server(bin, dir, freePort());
  if (!server.up()) {
    failed(work, "the server did not start", peakGoal);
    return;
  }
  long before = statusKiB(server.pid(), "VmRSS");
  auto [status, text] = server.post("/api/contacts/import", body);
  if (status != 200) {
    std::fprintf(stderr, "import failed: %s\n", text.c_str());
    failed(work, "the import did not answer 200", peakGoal);
    return;
  }
  long answered = statusKiB(server.pid(), "VmRSS");
  long peak = statusKiB(server.pid(), "VmHWM");
  auto start = std::chrono::steady_clock::now();
  double under = -1;
  while (seconds(start) < 10) {
    if (under < 0 && statusKiB(server.pid(), "VmRSS") <= kAfterGoalMB * 1024) under = seconds(start);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  long after = statusKiB(server.pid(), "VmRSS");
  report(work, peak / 1024.0, "MB", -1, peakGoal, peak > 0 && peak <= peakGoalMB * 1024);
  char line[160];
  std::snprintf(line, sizeof line, "↳ at the answer (before the import %.1f MB)", before / 1024.0);
  part(line, answered / 1024.0, "MB", -1);
  report("RSS 10 s after a " + what + " import", after / 1024.0, "MB", -1, afterGoal,
         after > 0 && after <= kAfterGoalMB * 1024);
  std::string fell = "↳ under " + std::to_string(kAfterGoalMB) + " MB after the answer";
  if (under >= 0) part(fell, under, "s", -1);
  else part(fell + " (never)", 10, "s", -1);
}

}  // namespace

int main(int argc, char** argv) {
  std::string bin = argc > 1 ? argv[1] : "build/quillomar";
  size_t rows = quick() ? 20000 : 250000;
  std::string dir = tempDir();
  std::string n = std::to_string(rows) + "-row";

  {
    std::string csv = customersCSV(rows, 20240601);
    std::string body = "{\"countryCode\":\"60\",\"csv\":\"" + jsonEscape(csv) + "\"}";
    csv.clear();
    measure(bin, dir + "/csv", n + " CSV", body, 120);
  }
  {
    std::string book = dir + "/contacts.xlsx";
    std::string bytes;
    if (writeWorkbook(book, rows)) {
      std::ifstream in(book, std::ios::binary);
      bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    if (bytes.empty()) {
      failed("peak RSS during a " + n + " workbook import", "could not write the workbook", "<= 160 MB");
    } else {
      std::string body = "{\"countryCode\":\"60\",\"xlsx\":\"" + quillomar::base64Encode(bytes) + "\"}";
      bytes.clear();
      measure(bin, dir + "/xlsx", n + " workbook", body, 160);
    }
  }
  (void)std::system(("rm -rf " + dir).c_str());
  return 0;
}
