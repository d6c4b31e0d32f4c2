// A large import writes its first rows while later ones are still being made
// ready on other threads, or still being read: a failure deep in the file
// must still leave nothing, and the counts and skipped rows must come out as
// if read in one go. Each case runs on a table read whole and on streams
// whose batches cut the file at other places.
#include <gtest/gtest.h>

#include "contacts/importer.h"
#include "contacts/upload.h"
#include "contacts/xlsx_reader.h"
#include "core/text.h"
#include "support/workbooks.h"
#include "support/temp_dir.h"
#include "support/test_db.h"

namespace quillomar::contacts {
namespace {

// Hands a table on `batch` rows at a time (0: the table read whole, not
// streamed), failing with `fault` once `failAfter` batches are out.
class BatchStream final : public RowStream {
 public:
  BatchStream(Table t, size_t batch, size_t failAfter = size_t(-1), std::string fault = "")
      : t_(std::move(t)), batch_(batch), failAfter_(failAfter), fault_(std::move(fault)) {}
  Result<bool> next(Table& out) override {
    out.clear();
    if (handed_++ == failAfter_) return err(fault_);
    for (; at_ < t_.size() && out.size() < batch_; ++at_) out.push_back(t_[at_]);
    return !out.empty();
  }
  FileInfo info() const override { return {}; }

 private:
  Table t_;
  size_t batch_, at_ = 0, handed_ = 0, failAfter_;
  std::string fault_;
};

class ImportOverlapTest : public ::testing::TestWithParam<size_t> {
 protected:
  void SetUp() override {
    db = quillomar::testing::migratedDb(dir);
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->exec("INSERT INTO contacts(phone, name, vars) VALUES('60100000001', 'Old', '{}')").ok());
  }

  // A header and `n` rows of new numbers 60120000000 + i, each tagged.
  static Table rows(int n) {
    Table t = {{"phone", "name", "tags"}};
    for (int i = 0; i < n; ++i) t.push_back({"01" + std::to_string(20000000 + i), "P" + std::to_string(i), "t"});
    return t;
  }

  std::string one(const std::string& sql) { return db->rows(sql)->at(0)[0]; }

  Result<ImportCounts> import(Table t, const std::vector<std::string>& tags = {}, bool save = false) {
    if (GetParam() == 0) return importRecords(*db, t, "60", tags, save);
    BatchStream s(std::move(t), GetParam());
    return importRecords(*db, s, "60", tags, save);
  }

  testing::TempDir dir;
  std::unique_ptr<db::Db> db;
};

TEST_P(ImportOverlapTest, AFailureDeepInTheFileWritesNothing) {
  ASSERT_TRUE(db->exec("CREATE TRIGGER boom BEFORE INSERT ON contacts WHEN NEW.phone = '60120025000'"
                       " BEGIN SELECT RAISE(ABORT, 'disk on fire'); END")
                  .ok());
  auto r = import(rows(30000), {"Fair"}, true);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.message().find("disk on fire"), std::string::npos);
  EXPECT_EQ(one("SELECT group_concat(phone || ':' || name) FROM contacts"), "60100000001:Old");
  EXPECT_EQ(one("SELECT count(*) FROM contact_tags"), "0");
  EXPECT_EQ(one("SELECT count(*) FROM settings WHERE key = 'country_code'"), "0");
  EXPECT_EQ(**db->scalar("PRAGMA foreign_keys"), 1);
  // The same file without the fault goes in whole afterwards.
  ASSERT_TRUE(db->exec("DROP TRIGGER boom").ok());
  auto again = import(rows(30000), {"Fair"}, true);
  ASSERT_TRUE(again.ok()) << again.message();
  EXPECT_EQ(again->created, 30000);
  EXPECT_EQ(one("SELECT count(*) FROM contact_tags"), "60000");
}

TEST_P(ImportOverlapTest, CountsAndSkippedRowsComeOutInFileOrder) {
  Table t = rows(12000);
  t[3000] = {"", "", ""};                     // blank
  t[5000] = {"12", "Short", "t"};             // invalid, the first one skipped
  t[9000] = {"", "No number", "t"};           // invalid
  t[11000] = {"0100000001", "Known", "k"};    // updates the contact that was there
  t[11500] = {"0120000010", "Again", "late"};  // repeats row 11, several chunks later
  t.push_back({"0100000001", "", "k2"});      // the known number again: a repeat
  auto r = import(std::move(t));
  ASSERT_TRUE(r.ok()) << r.message();
  EXPECT_EQ(r->imported, 12000 - 3 + 1);
  EXPECT_EQ(r->invalid, 2);
  EXPECT_EQ(r->blank, 1);
  EXPECT_EQ(r->updated, 1);
  EXPECT_EQ(r->repeats, 2);
  EXPECT_EQ(r->created, 12000 - 3 + 1 - 1 - 2);
  ASSERT_EQ(r->skipped.size(), 2u);
  EXPECT_EQ(r->skipped[0].row, 5001);
  EXPECT_EQ(r->skipped[0].value, "12");
  EXPECT_EQ(r->skipped[1].row, 9001);
  EXPECT_EQ(r->skipped[1].cells, Row({"", "No number", "t"}));
  EXPECT_EQ(one("SELECT name || '|' || (SELECT group_concat(tag) FROM (SELECT tag FROM contact_tags"
                " WHERE contact_id = c.id ORDER BY tag)) FROM contacts c WHERE phone = '60100000001'"),
            "Known|k,k2");
  EXPECT_EQ(one("SELECT name FROM contacts WHERE phone = '60120000010'"), "Again");
  // Ids follow the file: the known contact first, then every new number in order.
  EXPECT_EQ(one("SELECT count(*) FROM (SELECT phone, LAG(phone) OVER (ORDER BY id) AS prev FROM contacts"
                " WHERE id > 1) WHERE phone < prev"),
            "0");
  EXPECT_EQ(one("SELECT count(*) FROM contacts WHERE id > 1 AND name <> 'Again'"
                " AND name <> 'P' || (phone - 60120000000)"),
            "0");
}

// A file that turns out unreadable deep in (the reader's own refusal, such
// as rows costing more than an import may) is the file's failure, and no row
// of the batches before it stays.
class ImportStreamFailure : public ImportOverlapTest {};
TEST_P(ImportStreamFailure, AReaderThatFailsDeepInTheFileWritesNothing) {
  BatchStream s(rows(30000), GetParam(), 25000 / GetParam(), kCsvUnreadable);
  auto r = importRecords(*db, s, "60", {"Fair"}, true);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.message(), kCsvUnreadable);
  EXPECT_EQ(r.error().code, ErrorCode::kBadInput);
  EXPECT_EQ(one("SELECT count(*) FROM contacts"), "1");
  EXPECT_EQ(one("SELECT count(*) FROM contact_tags"), "0");
  EXPECT_EQ(one("SELECT count(*) FROM settings WHERE key = 'country_code'"), "0");
}

// 0: a table; 2048: the readers' batches; 7 and 1: batches that cut every chunk
// of the import's, the header alone in the first.
INSTANTIATE_TEST_SUITE_P(Batches, ImportOverlapTest, ::testing::Values(0, 2048, 7, 1));
INSTANTIATE_TEST_SUITE_P(Batches, ImportStreamFailure, ::testing::Values(2048, 7, 1));

// A CSV whose header stands below a title, through the upload's stream: the
// skipped rows keep the numbers of the file's own rows.
TEST(ImportStream, RowNumbersCountFromWhereTheHeaderStands) {
  testing::TempDir dir;
  auto db = quillomar::testing::migratedDb(dir);
  ASSERT_TRUE(db);
  std::string csv = "Customers of the shop\n,,\nphone,name\n";
  for (int i = 0; i < 5000; ++i) csv += (i == 4321 ? std::string("12") : "01" + std::to_string(20000000 + i)) + ",P\n";
  UploadRequest req{csv, "", "60", "", "", "", "", "en"};
  auto r = importUpload(*db, req);
  ASSERT_TRUE(r.ok()) << r.message();
  EXPECT_EQ(r->imported, 4999);
  EXPECT_EQ(r->file.headerRow, 3u);
  ASSERT_EQ(r->skipped.size(), 1u);
  EXPECT_EQ(r->skipped[0].row, 3 + 4321 + 1);
  EXPECT_EQ(r->skipped[0].value, "12");
}

// A workbook whose rows come back to rows stored thousands of rows before
// (no spreadsheet program writes one, but the reader of a whole sheet takes
// them) cannot be read as a stream; the upload is then read whole and
// imported as it always was, with nothing of the first attempt left over.
TEST(ImportStream, AWorkbookWhoseRowsComeBackIsImportedWhole) {
  testing::TempDir dir;
  auto db = quillomar::testing::migratedDb(dir);
  ASSERT_TRUE(db);
  auto row = [](size_t r) {
    std::string n = std::to_string(r);
    return "<row r=\"" + n + "\"><c r=\"A" + n + "\"><v>6012" + std::to_string(3000000 + r) + "</v></c></row>";
  };
  std::string data = "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>phone</t></is></c></row>";
  for (size_t r = 2; r <= 30000; ++r) data += row(r);
  data += row(3) + row(4);
  std::string bytes = testing::zipOf(testing::workbookParts(data));
  {
    // The stream itself gives up on it.
    auto s = streamXLSX(bytes);
    ASSERT_TRUE(s.ok()) << s.message();
    auto rows = drain(**s);
    ASSERT_FALSE(rows.ok()) << rows->size() << " rows";
  }
  std::string book = base64Encode(bytes);
  auto r = importUpload(*db, {"", book, "60", ""});
  ASSERT_TRUE(r.ok()) << r.message();
  EXPECT_EQ(r->created, 29999);
  EXPECT_EQ(r->repeats, 0);
  EXPECT_EQ(db->rows("SELECT COUNT(*) FROM contacts")->at(0)[0], "29999");
}

}  // namespace
}  // namespace quillomar::contacts
