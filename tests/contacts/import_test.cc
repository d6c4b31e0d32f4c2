// Importing tables into the contact list: the column rules, the upsert and
// merge rules, the opt-out sweep, all-or-nothing, and the folder import.
#include "contacts/importer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "contacts/csv_reader.h"
#include "contacts/store.h"
#include "core/text.h"
#include "support/temp_dir.h"
#include "support/test_db.h"
#include "support/workbooks.h"

namespace quillomar::contacts {
namespace {

using testing::TempDir;

// Each test starts from a newly migrated database, sends tables through importRecords,
// importUpload or importFolder, and mostly judges the outcome by contacts(), which puts a
// contact's whole stored state, tags included, in one line. A stray change to a column the test
// did not aim at therefore fails it too.
class ImportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db = quillomar::testing::migratedDb(dir);
    // A fatal failure in SetUp keeps the test body from running, so no test goes on to use a null
    // db.
    ASSERT_TRUE(db);
  }

  // The checks inside are EXPECT and not ASSERT because ASSERT returns without a value, which a
  // function returning ImportCounts cannot do. A failed import is reported here and then yields -1
  // in the first two counts, so a caller expecting 0 does not pass by chance.
  ImportCounts importCSV(const std::string& text, const std::string& cc = "60",
                         const std::vector<std::string>& extra = {}) {
    auto t = parseCSV(text);
    EXPECT_TRUE(t.ok());
    auto r = importRecords(*db, *t, cc, extra);
    EXPECT_TRUE(r.ok()) << (r ? "" : r.message());
    return r ? *r : ImportCounts{-1, -1};
  }

  // phone|name|vars|opted_out|tags for every contact by id.
  std::vector<std::string> contacts() {
    // COALESCE is needed because group_concat over no rows is NULL, and joining NULL with || would
    // turn the contact's whole line into NULL. The inner ORDER BY gives the tags a fixed order,
    // which follows the tag column's own collation: "New" sorts between "first" and "old", so case
    // does not count.
    auto rows = db->rows(
        "SELECT phone || '|' || name || '|' || vars || '|' || opted_out || '|' ||"
        " COALESCE((SELECT group_concat(tag, ',') FROM (SELECT tag FROM contact_tags WHERE contact_id = c.id ORDER BY tag)), '')"
        " FROM contacts c ORDER BY id");
    std::vector<std::string> out;
    for (auto& r : *rows) out.push_back(r[0]);
    return out;
  }

  // Members are destroyed in reverse order, so declaring dir before db lets the database go before
  // the directory that holds it.
  TempDir dir;
  std::unique_ptr<db::Db> db;
};

using Lines = std::vector<std::string>;

TEST_F(ImportTest, ColumnsAndCells) {
  struct Case { std::string name, csv; int64_t imported, invalid; Lines want; };
  // Unless noted, a number such as 0123456789 loses its leading 0 and gains the code 60, giving
  // 60123456789. Variable keys are stored in lower case ("WhatsApp" becomes "whatsapp"), and a new
  // contact's variables come out sorted: note and code in the file become code, then note. Invalid
  // rows are counted and leave no contact.
  std::vector<Case> cases = {
      {"leftmost phone column wins, the other is a variable",
       "Phone Number,WhatsApp\n0123456789,0199999999\n", 1, 0,
       {"60123456789||{\"whatsapp\":\"0199999999\"}|0|"}},
      {"Malay headers", "Nama;Nombor Telefon;Kumpulan\nSiti;012-3456789;Kedah | Perlis\n", 1, 0,
       {"60123456789|Siti|{}|0|Kedah,Perlis"}},
      {"Chinese headers", "姓名,手机号,标签\n李,0123456789,客户\n", 1, 0, {"60123456789|李|{}|0|客户"}},
      {"scientific text is rejected", "phone,name\n6.01E+10,A\n", 0, 1, {}},
      {"empty phone with a name is invalid, blank rows count nothing", "phone,name\n,Someone\n , \n", 0, 1, {}},
      {"row without the phone cell is invalid", "name,phone\nA\n", 0, 1, {}},
      {"formula guard undone, a plain quote kept", "phone,note,code\n0123456789,'=1+1,'123\n", 1, 0,
       {"60123456789||{\"code\":\"'123\",\"note\":\"=1+1\"}|0|"}},
      {"export status values ignored, others kept", "phone,status\n0123456789,opted out\n0123456780,gold\n", 2, 0,
       {"60123456789||{}|0|", "60123456780||{\"status\":\"gold\"}|0|"}},
      {"cells beyond the header ignored, empty keys skipped", "phone,#,x\n0123456789,a,b,c\n", 1, 0,
       {"60123456789||{\"x\":\"b\"}|0|"}},
      {"rightmost name column wins, values trimmed", "name,phone,full name\n A ,0123456789,  B  \n", 1, 0,
       {"60123456789|B|{}|0|"}},
      {"later column of the same key overwrites", "phone,City,city\n0123456789,Ipoh,Kuala Lumpur\n", 1, 0,
       {"60123456789||{\"city\":\"Kuala Lumpur\"}|0|"}},
      {"second tag column is a variable", "phone,tags,label\n0123456789,a,b\n", 1, 0,
       {"60123456789||{\"label\":\"b\"}|0|a"}},
      {"variables escaped as JSON", "phone,note\n0123456789,\"say \"\"hi\"\" \\ a\tb\x01\"\n", 1, 0,
       {"60123456789||{\"note\":\"say \\\"hi\\\" \\\\ a\\tb\\u0001\"}|0|"}},
      {"bytes that are not UTF-8 leave the variables", "phone,note\n0123456789,a\xFF\xBB\xBF\xC0\xAF" "b\n", 1, 0,
       {"60123456789||{\"note\":\"ab\"}|0|"}},
      {"a number in several rows counts each row", "phone,name\n0123456789,A\n+60123456789,B\n", 2, 0,
       {"60123456789|B|{}|0|"}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Nearly all the cases use the number 60123456789; a contact left from the case before would
    // be merged into and carry its name and variables along.
    ASSERT_TRUE(db->exec("DELETE FROM contacts").ok());
    auto r = importCSV(c.csv);
    EXPECT_EQ(r.imported, c.imported);
    EXPECT_EQ(r.invalid, c.invalid);
    EXPECT_EQ(contacts(), c.want);
  }
}

TEST_F(ImportTest, NoPhoneColumnFailsAndAnEmptyTableIsNoError) {
  // "fax" is not accepted as a phone column, so the table is refused as a whole and its row is not
  // counted as invalid.
  auto r = importRecords(*db, {{"name", "fax"}, {"A", "0123"}}, "60", {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.message(), "The file needs a \"phone\" column");
  // This table has not even a header row. It must be told apart from a header without a phone
  // column, which is the error above.
  auto e = importRecords(*db, {}, "60", {});
  ASSERT_TRUE(e.ok());
  EXPECT_EQ(e->imported, 0);
}

TEST_F(ImportTest, ReimportMergesNamesVariablesAndTags) {
  importCSV("phone,name,city,size,tags\n0123456789,Aminah,Ipoh,M,old\n", "60", {"first"});
  // The second row finds the stored contact. Its empty name and size leave Aminah and M alone,
  // Penang replaces Ipoh, and the new key extra goes after the stored keys. "OLD" equals the
  // stored "old" except for case, so no second tag appears and the first spelling stays.
  importCSV("phone,name,city,size,tags,extra\n0123456789,,Penang,,New; OLD,x\n", "60", {"second"});
  EXPECT_EQ(contacts(), Lines({"60123456789|Aminah|{\"city\":\"Penang\",\"size\":\"M\",\"extra\":\"x\"}|0|"
                               "first,New,old,second"}));
}

TEST_F(ImportTest, ReimportRepairsVariablesThatAreNotJSON) {
  // Nothing can be merged into text that is not JSON. The import has to drop it and store the
  // row's own variables, instead of failing the whole file over one damaged contact.
  ASSERT_TRUE(db->exec("INSERT INTO contacts(phone, vars) VALUES('60123456789', 'not json')").ok());
  importCSV("phone,city\n0123456789,Ipoh\n");
  EXPECT_EQ(contacts(), Lines({"60123456789||{\"city\":\"Ipoh\"}|0|"}));
}

TEST_F(ImportTest, NewKnownAndRepeatedNumbersInOneStatement) {
  // Rows go in many to a statement: a known number and a number repeated a
  // few rows later merge, while the new ones keep their file order.
  ASSERT_TRUE(db->exec("INSERT INTO contacts(phone, name, vars) VALUES('60100000000', 'Old', '{\"city\":\"KL\"}')").ok());
  // 0111111111 comes twice. Its second row renames B to B2 and adds the tag b2, while its empty
  // city keeps Ipoh. An empty cell only holds back when there is a contact to merge into: the new
  // contact C gets city as an empty string.
  importCSV("phone,name,city,tags\n0111111111,B,Ipoh,b\n0100000000,,Penang,a\n0122222222,C,,c\n"
            "0111111111,B2,,b2\n0133333333,D,Kuching,\n");
  EXPECT_EQ(contacts(), Lines({"60100000000|Old|{\"city\":\"Penang\"}|0|a", "60111111111|B2|{\"city\":\"Ipoh\"}|0|b,b2",
                               "60122222222|C|{\"city\":\"\"}|0|c", "60133333333|D|{\"city\":\"Kuching\"}|0|"}));
  // The writes after it check foreign keys again.
  EXPECT_EQ(**db->scalar("PRAGMA foreign_keys"), 1);
}

TEST_F(ImportTest, NumberOnTheOptOutListStaysOptedOut) {
  // The sweep has two ways to match. 60123456789 is on the list itself, while the stored contact
  // 60199999999 is caught through its wa_user, 60111111111. 60123456780 matches neither way and
  // stays opted in.
  ASSERT_TRUE(db->exec("INSERT INTO optouts(phone, reason, at) VALUES('60123456789', 'STOP', datetime('now'))").ok());
  ASSERT_TRUE(db->exec("INSERT INTO optouts(phone, reason, at) VALUES('60111111111', 'STOP', datetime('now'))").ok());
  ASSERT_TRUE(db->exec("INSERT INTO contacts(phone, wa_user) VALUES('60199999999', '60111111111')").ok());
  importCSV("phone\n0123456789\n0123456780\n0199999999\n");
  EXPECT_EQ(contacts(), Lines({"60199999999||{}|1|", "60123456789||{}|1|", "60123456780||{}|0|"}));
}

TEST_F(ImportTest, FailedImportWritesNothing) {
  ASSERT_TRUE(db->exec("INSERT INTO contacts(phone, name) VALUES('60100000000', 'kept')").ok());
  // The trigger fires on the third data row, after a row that would rename the stored contact and
  // one that would add a new one. RAISE(ABORT) undoes only the statement it stops, so anything
  // written by earlier statements has to go with the transaction.
  ASSERT_TRUE(db->exec("CREATE TRIGGER boom BEFORE INSERT ON contacts WHEN NEW.phone = '60123456780'"
                       " BEGIN SELECT RAISE(ABORT, 'disk on fire'); END")
                  .ok());
  auto t = parseCSV("phone,name,tags\n0100000000,renamed,t\n0123456789,A,t\n0123456780,B,t\n");
  auto r = importRecords(*db, *t, "60", {"x"});
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.message().find("disk on fire"), std::string::npos);
  EXPECT_EQ(contacts(), Lines({"60100000000|kept|{}|0|"}));
  // The foreign key setting belongs to the connection and is not restored by a rollback, so it
  // needs a check of its own after a failure.
  EXPECT_EQ(**db->scalar("PRAGMA foreign_keys"), 1);
}

TEST_F(ImportTest, ExportImportsBackToTheSameContacts) {
  importCSV("phone,name,tags\n0123456789,\"Lee, Ah\",VIP;new\n+442079460000,=cmd,\n", "60");
  // Contact 2 is 442079460000: the leading + in the file kept the code 60 from being added. The
  // opt-out must also reach the opt-out list, because the import below sets the flag again after
  // it has been cleared in contacts.
  ASSERT_TRUE(setOptedOut(*db, 2, true).ok());
  auto before = contacts();
  auto rows = exportRows(*db);
  ASSERT_TRUE(rows.ok());
  std::string file = csvText(*rows);

  // Again with no country code: every row finds its contact by the stored number.
  ASSERT_TRUE(db->exec("UPDATE contacts SET opted_out = 0").ok());
  auto r = importCSV(file, "");
  EXPECT_EQ(r.imported, 2);
  EXPECT_EQ(contacts(), before);  // names and tags kept, no status variable, opt-out re-applied

  // With a country code, the other country's number gains the code and is new.
  r = importCSV(file, "60");
  // The export writes numbers without a +. With the code 60, 60123456789 is still recognised, but
  // 442079460000 becomes 60442079460000, a third contact that is not on the opt-out list.
  EXPECT_EQ(r.imported, 2);
  auto after = contacts();
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(after[2], "60442079460000|=cmd|{}|0|");
}

// The export carries every variable key as a column, so a file edited in a
// spreadsheet comes back changing only what was edited.
TEST_F(ImportTest, EditedExportChangesOnlyWhatWasEdited) {
  importCSV("phone,name,tags,city,points\n0123456789,Ah Lee,vip,Ipoh,=5\n0123456780,Siti,,Kuala Lumpur,7\n", "60");
  // This gives one contact a variable the others lack, so the export has to gather its columns
  // from more than one contact.
  importCSV("phone,Zone\n0123456781,north\n", "60");
  ASSERT_TRUE(setOptedOut(*db, 2, true).ok());
  auto rows = exportRows(*db);
  ASSERT_TRUE(rows.ok());
  ASSERT_EQ(rows->size(), 4u);
  EXPECT_EQ((*rows)[0], (std::vector<std::string>{"phone", "name", "status", "tags", "city", "points", "zone"}));
  // A contact without a key gets an empty cell for it. Merging such cells back must not add empty
  // variables, otherwise the comparison of after[2] with before[2] below would fail.
  EXPECT_EQ((*rows)[3], (std::vector<std::string>{"60123456781", "", "opted in", "", "", "", "north"}));
  std::string file = csvText(*rows);
  EXPECT_NE(file.find(",'=5,"), std::string::npos);  // the formula guard

  auto before = contacts();
  auto& edited = (*rows)[1];
  edited[1] = "Ah Lee Senior";
  // The comma makes csvText quote this cell, and the import then splits it into two tags. vip is
  // already there, so only gold is added.
  edited[3] = "vip, gold";
  edited[4] = "Penang";
  (*rows)[2][2] = "opted in";  // the status column is not read
  importCSV(csvText(*rows), "");
  auto after = contacts();
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(after[0], "60123456789|Ah Lee Senior|{\"city\":\"Penang\",\"points\":\"=5\"}|0|gold,vip");
  // The second contact's status cell was changed to "opted in" above, yet its line, with the
  // opted-out flag in it, must stay as it was.
  EXPECT_EQ(after[1], before[1]);
  EXPECT_EQ(after[2], before[2]);
}

TEST_F(ImportTest, FolderImport) {
  TempDir folder;
  testing::writeFile(folder.file("b.csv"), "phone,name\n0123456789,B\n");
  // The extension matches in either case. The last row has an empty phone and a value beyond the
  // header's single column; that value is enough to make the row invalid instead of blank.
  testing::writeFile(folder.file("A.CSV"), "phone\n0123456780\n,x\n");
  testing::writeFile(folder.file("~$locked.xlsx"), "lock");
  testing::writeFile(folder.file("broken.xlsx"), "not a workbook");
  testing::writeFile(folder.file("notes.txt"), "phone\n0111111111\n");
  // The header line puts this file six bytes over kMaxFolderFile, so it is refused for its size.
  testing::writeFile(folder.file("huge.csv"), "phone\n" + std::string(kMaxFolderFile, '1'));
  testing::writeFile(folder.file("nophone.csv"), "name\nA\n");
  std::string src = std::string(QUILLOMAR_SOURCE_DIR) + "/tests/contacts/fixtures/sheetjs_shared.xlsx";
  testing::writeFile(folder.file("people.xlsx"), testing::readFile(src));

  auto results = importFolder(*db, folder.path(), "60");
  std::vector<std::string> got;
  // The dumps are compared as text, so the order of the keys counts too. Results come with the CSV
  // files first and the workbooks after them, each group by name, and a file that fails leaves the
  // ones after it to be imported. The lock file and notes.txt get no result at all.
  for (auto& r : results) got.push_back(toJSON(r).dump());
  EXPECT_EQ(got, Lines({
                     R"({"file":"A.CSV","imported":1,"invalid":1,"created":1,"updated":0,"repeats":0,"blank":0,"encoding":"UTF-8"})",
                     R"({"file":"b.csv","imported":1,"invalid":0,"created":1,"updated":0,"repeats":0,"blank":0,"encoding":"UTF-8"})",
                     R"({"file":"huge.csv","imported":0,"invalid":0,"created":0,"updated":0,"repeats":0,"blank":0,"error":"file is too large or unreadable"})",
                     R"({"file":"nophone.csv","imported":0,"invalid":0,"created":0,"updated":0,"repeats":0,"blank":0,"encoding":"UTF-8","error":"The file needs a \"phone\" column"})",
                     R"({"file":"broken.xlsx","imported":0,"invalid":0,"created":0,"updated":0,"repeats":0,"blank":0,"error":"This Excel file could not be read. Open it in Excel, save it again as .xlsx and try again."})",
                     R"({"file":"people.xlsx","imported":2,"invalid":1,"created":1,"updated":1,"repeats":0,"blank":0})",
                 }));
  EXPECT_TRUE(importFolder(*db, "", "60").empty());
  EXPECT_TRUE(importFolder(*db, folder.file("missing"), "60").empty());
}

TEST_F(ImportTest, UploadSavesTheCountryCodeOnlyOnSuccess) {
  // The code comes with a file that has no phone column. Saving it before the import succeeded
  // would leave a setting behind from a failed upload.
  auto bad = importUpload(*db, {"name\nA\n", "", "+65", ""});
  ASSERT_FALSE(bad.ok());
  EXPECT_FALSE(db::getSetting(*db, "country_code").second);
  // The text field holds a usable CSV, but a workbook was sent as well: the upload fails on the
  // workbook and does not fall back to the text.
  auto badB64 = importUpload(*db, {"phone\n1\n", "%%%not base64", "60", ""});
  ASSERT_FALSE(badB64.ok());
  EXPECT_EQ(badB64.message(), "The Excel file could not be read");

  auto ok = importUpload(*db, {"phone\n91234567\n", "", "+65", "Walk-in"});
  ASSERT_TRUE(ok.ok());
  // The code is stored as digits alone: "+65" is saved as "65", and 91234567 becomes 6591234567.
  EXPECT_EQ(db::getSetting(*db, "country_code"), std::make_pair(std::string("65"), true));
  EXPECT_EQ(contacts(), Lines({"6591234567||{}|0|Walk-in"}));
}

TEST_F(ImportTest, ALargeFileKeepsItsOrderAndEveryTag) {
  // Large enough to be prepared on several threads and to fill many tag
  // statements, with a remainder; a number that repeats merges into its first row.
  const int n = 50001;
  std::string csv = "phone,name,tags,city\n";
  for (int i = 0; i < n; ++i)
    csv += "01" + std::to_string(20000000 + i) + ",P" + std::to_string(i) + ",t" + std::to_string(i % 7) + ";all," +
           (i % 2 ? "" : "c" + std::to_string(i)) + "\n";
  csv += "0120000003,,late,Ipoh\n";
  auto r = importCSV(csv, "60", {"Fair"});
  EXPECT_EQ(r.imported, n + 1);
  auto firstLast = db->rows("SELECT min(id), max(id), count(*) FROM contacts");
  // The repeated number must not use up an id: n + 1 rows give n contacts with ids 1 to n. Row i
  // therefore has id i + 1, which is what the name check below relies on.
  EXPECT_EQ((*firstLast)[0], std::vector<std::string>({"1", std::to_string(n), std::to_string(n)}));
  auto order = db->rows("SELECT count(*) FROM contacts WHERE name <> 'P' || (id - 1)");
  EXPECT_EQ((*order)[0][0], "0");
  // Each contact gets t0 to t6, "all" and "Fair", three tags, and the repeated row adds "late" to
  // one of them: 3 * 50001 + 1 = 150004.
  EXPECT_EQ(db->rows("SELECT count(*) FROM contact_tags")->at(0)[0], std::to_string(3 * n + 1));
  auto merged = db->rows("SELECT name, vars, (SELECT group_concat(tag, ',') FROM (SELECT tag FROM contact_tags"
                         " WHERE contact_id = c.id ORDER BY tag)) FROM contacts c WHERE phone = '60120000003'");
  EXPECT_EQ((*merged)[0], std::vector<std::string>({"P3", "{\"city\":\"Ipoh\"}", "all,Fair,late,t3"}));
}

TEST_F(ImportTest, OneHugeSharedStringBehindManyCellsImportsCut) {
  // 8 MiB of name behind 400 rows once wrote gigabytes; each cell now holds a
  // cell's worth.
  auto r = importUpload(*db, {"", base64Encode(testing::sharedStringAmplifier(8 << 20, 400)), "60", ""});
  ASSERT_TRUE(r.ok()) << r.message();
  EXPECT_EQ(r->imported, 400);
  auto sizes = db->rows("SELECT count(*), min(length(name)), max(length(name)) FROM contacts");
  ASSERT_TRUE(sizes.ok());
  EXPECT_EQ((*sizes)[0], std::vector<std::string>({"400", "32767", "32767"}));
}

TEST_F(ImportTest, MillionsOfEmptySharedStringsAreRefusedByWhatTheyCost) {
  // A few megabytes of "<si/>" unpack to little text but to millions of
  // strings; each costs its object, which the budget counts.
  std::string items;
  for (int i = 0; i < 9'000'000; ++i) items += "<si/>";
  // The sheet is a valid one with just a phone header, so the refusal can only come from the
  // shared strings: 45,000,000 bytes of markup that hold no text at all.
  auto book = testing::zipOf(testing::workbookParts(R"(<row r="1"><c r="A1" t="inlineStr"><is><t>phone</t></is></c></row>)", items));
  auto r = importUpload(*db, {"", base64Encode(book), "60", ""});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.message(), "This Excel file could not be read. Open it in Excel, save it again as .xlsx and try again.");
}

TEST_F(ImportTest, HeaderKeysRepeatedInEveryRowAreRefusedByWhatTheyCost) {
  // Each row's variables name every column of the header again: a header of
  // long keys and a few rows of numbers cost gigabytes, not the file's size.
  Table rows(1);
  rows[0].push_back("phone");
  // The number in front keeps the 1000 keys distinct; equal keys would fold into one variable.
  // Together they exceed 32 MB, and named again in each of the 20 rows they exceed 640 MB, though
  // the rows themselves hold only a phone.
  for (int c = 0; c < 1000; ++c) rows[0].push_back(std::to_string(c) + std::string(32000, 'k'));
  for (int r = 0; r < 20; ++r) rows.push_back({std::to_string(60123456700 + r)});
  auto got = importRecords(*db, rows, "60", {});
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.message(), "The file is too large or could not be read");
  EXPECT_TRUE(contacts().empty());
}

}  // namespace
}  // namespace quillomar::contacts
