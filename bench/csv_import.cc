// 250,000 contacts (about 15 MB of CSV) through POST /api/contacts/import,
// against the write floor of the same rows in the same run (write_floor.h),
// with the sqlite3 shell's .import of the same file as a further anchor.
#include <fstream>

#include "contacts/contact_file.h"
#include "import_server.h"
#include "write_floor.h"

using namespace quillomar::bench;

int main(int argc, char** argv) {
  std::string bin = argc > 1 ? argv[1] : "build/quillomar";
  size_t rows = quick() ? 20000 : 250000;
  std::string dir = tempDir();
  const char* goal = "<= 1.15x write floor";

  std::string csv = customersCSV(rows, 20240601);
  std::string csvPath = dir + "/contacts.csv";
  std::ofstream(csvPath, std::ios::binary) << csv;
  std::string work = "CSV import, " + std::to_string(rows) + " rows (" + std::to_string(csv.size() / 1000000) +
                     " MB), POST /api/contacts/import";

  // The rows the import stores, read as the import reads them; not timed.
  auto file = quillomar::contacts::readContactFile(quillomar::contacts::FileKind::Csv, csv, "", true);
  auto contacts = file ? floorContacts(file->rows, "60") : std::vector<FloorContact>{};
  std::string empty = dir + "/empty.db";
  if (contacts.empty() || !emptyAppDb(empty)) {
    failed(work, "the floor's rows or its empty app.db could not be made", goal);
    return 0;
  }

  // The anchors: the sqlite3 shell importing the same file into a bare table,
  // and into one whose phone is unique, as the contacts' is.
  double bare = timeCommand("sqlite3 " + dir + "/anchor.db \".import --csv " + csvPath + " contacts\"");
  double keyed = timeCommand("sqlite3 " + dir + "/keyed.db \"CREATE TABLE contacts(name TEXT, phone TEXT UNIQUE,"
                             " tags TEXT, city TEXT, email TEXT)\" \".import --csv --skip 1 " + csvPath +
                             " contacts\" 2>/dev/null; true");

  // The import and its floor take turns, each into a fresh database, so a
  // swing of the machine's speed falls on both; the best of each counts.
  std::string body = "{\"countryCode\":\"60\",\"csv\":\"" + jsonEscape(csv) + "\"}";
  double ours = -1, floor = -1;
  std::string answer, stored;
  for (int round = 0; round < 3; ++round) {
    double f = writeFloor(empty, dir + "/floor.db", contacts, "60");
    if (f < 0) {
      floor = -1;
      break;
    }
    floor = floor < 0 ? f : std::min(floor, f);
    std::string data = dir + "/data" + std::to_string(round);
    Server server(bin, data, freePort());
    auto start = std::chrono::steady_clock::now();
    auto [status, text] = server.post("/api/contacts/import", body);
    double s = seconds(start);
    if (status != 200) {
      answer = text;
      ours = -1;
      break;
    }
    ours = ours < 0 ? s : std::min(ours, s);
    stored = data + "/app.db";
  }

  if (ours < 0) {
    std::fprintf(stderr, "import failed: %s\n", answer.c_str());
    failed(work, "the import did not answer 200", goal);
  } else if (floor < 0) {
    failed(work, "the write floor could not be measured", goal);
  } else if (auto why = differences(stored, dir + "/floor.db"); !why.empty()) {
    std::fprintf(stderr, "the floor did not write what the import stored: %s\n", why.c_str());
    failed(work, "the floor's rows are not the import's", goal);
  } else {
    report(work, ours, "s", floor, goal, ours <= 1.15 * floor);
    part("↳ against sqlite3 .import into a bare table", ours, "s", bare);
    part("↳ against sqlite3 .import into a table with a unique phone", ours, "s", keyed);
  }
  (void)std::system(("rm -rf " + dir).c_str());
  return 0;
}
