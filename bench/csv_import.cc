// 250,000 contacts (about 15 MB of CSV) through POST /api/contacts/import,
// against the sqlite3 shell's .import of the same file in the same run.
#include <fstream>

#include "import_server.h"

using namespace quillomar::bench;

int main(int argc, char** argv) {
  std::string bin = argc > 1 ? argv[1] : "build/quillomar";
  size_t rows = quick() ? 20000 : 250000;
  std::string dir = tempDir();

  std::string csv = customersCSV(rows, 20240601);
  std::string csvPath = dir + "/contacts.csv";
  std::ofstream(csvPath, std::ios::binary) << csv;

  // The anchor: the sqlite3 shell importing the same file into a fresh table.
  double anchor = timeCommand("sqlite3 " + dir + "/anchor.db \".import --csv " + csvPath + " contacts\"");

  // The same import into a table whose phone is unique, as the contacts' is.
  double keyed = timeCommand("sqlite3 " + dir + "/keyed.db \"CREATE TABLE contacts(name TEXT, phone TEXT UNIQUE,"
                             " tags TEXT, city TEXT, email TEXT)\" \".import --csv --skip 1 " + csvPath +
                             " contacts\" 2>/dev/null; true");

  int port = freePort();
  double ours = -1;
  std::string answer;
  {
    Server server(bin, dir + "/data", port);
    std::string body = "{\"countryCode\":\"60\",\"csv\":\"" + jsonEscape(csv) + "\"}";
    auto start = std::chrono::steady_clock::now();
    auto [status, text] = server.post("/api/contacts/import", body);
    ours = seconds(start);
    answer = text;
    if (status != 200) ours = -1;
  }
  std::string work = "CSV import, " + std::to_string(rows) + " rows (" + std::to_string(csv.size() / 1000000) +
                     " MB), POST /api/contacts/import";
  if (ours < 0) {
    std::fprintf(stderr, "import failed: %s\n", answer.c_str());
    failed(work, "the import did not answer 200", "<= 3x sqlite3 .import");
  } else {
    report(work, ours, "s", anchor, "<= 3x sqlite3 .import", anchor > 0 && ours <= 3 * anchor);
    part("↳ against sqlite3 .import into a table with a unique phone", ours, "s", keyed);
  }
  (void)std::system(("rm -rf " + dir + " " + dir + "/data-cfg").c_str());
  return 0;
}
