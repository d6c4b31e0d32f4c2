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
  Best ours, floor;
  TimedImport last;
  bool floorFailed = false;
  for (int round = 0; round < 3; ++round) {
    double f = writeFloor(empty, dir + "/floor.db", contacts, "60");
    if ((floorFailed = f < 0)) break;
    floor.take(f);
    last = timeImport(bin, dir + "/data" + std::to_string(round), freePort(),
                      [&](Server& s) { return s.post("/api/contacts/import", body); });
    if (last.seconds < 0) break;
    ours.take(last.seconds);
  }

  if (floorFailed) {
    failed(work, "the write floor could not be measured", goal);
  } else if (last.seconds < 0) {
    std::fprintf(stderr, "import failed: %s\n", last.answer.c_str());
    failed(work, "the import did not answer 200", goal);
  } else if (auto why = differences(last.stored, dir + "/floor.db"); !why.empty()) {
    std::fprintf(stderr, "the floor did not write what the import stored: %s\n", why.c_str());
    failed(work, "the floor's rows are not the import's", goal);
  } else {
    report(work, ours.value, "s", floor.value, goal, ours.value <= 1.15 * floor.value);
    part("↳ against sqlite3 .import into a bare table", ours.value, "s", bare);
    part("↳ against sqlite3 .import into a table with a unique phone", ours.value, "s", keyed);
  }
  (void)std::system(("rm -rf " + dir).c_str());
  return 0;
}
