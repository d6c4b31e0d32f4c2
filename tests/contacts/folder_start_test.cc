// A hostile workbook beside the program, against the real binary: the folder
// import at start must not take the program down.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "core/json.h"
#include "support/server_process.h"
#include "support/temp_dir.h"
#include "support/workbooks.h"

namespace quillomar::contacts {
namespace {

using testing::TempDir;

// The program's folder is imported at every start: a workbook there that
// broke the reader would stop every start.
TEST(FolderImportAtStart, ADeeplyNestedWorkbookBesideTheProgramIsImportedAndStartsGoOn) {
  TempDir dir;
  std::string program = dir.file("quillomar");
  std::filesystem::copy_file(QUILLOMAR_TEST_BINARY, program);
  ::chmod(program.c_str(), 0755);
  testing::writeFile(dir.file("contacts.xlsx"), testing::deeplyNestedWorkbook(1000000));
  testing::ServerOptions opts;
  opts.binary = program;
  opts.dataDir = dir.file("data");
  {
    testing::ServerProcess first(opts);
    auto r = first.post("/api/contacts/load-folder", R"({"countryCode":"60"})");
    ASSERT_TRUE(r) << "no answer: " << first.err().substr(0, 2000);
    auto files = parseJSON(r->body);
    ASSERT_TRUE(files);
    EXPECT_EQ((*files)["files"].dump(), R"([{"blank":0,"created":1,"file":"contacts.xlsx","imported":1,"invalid":0,"repeats":0,"updated":0}])");
  }
  // The saved country code makes the next start import the folder again.
  testing::ServerProcess second(opts);
  ASSERT_TRUE(second.running()) << second.err().substr(0, 2000);
  auto list = second.get("/api/contacts");
  ASSERT_TRUE(list);
  EXPECT_EQ(list->status, 200);
  auto j = parseJSON(list->body);
  ASSERT_TRUE(j);
  EXPECT_EQ((*j)["total"], 1);
  EXPECT_NE(second.err().find("[contacts] contacts.xlsx: imported 1, invalid 0"), std::string::npos);
}

}  // namespace
}  // namespace quillomar::contacts
