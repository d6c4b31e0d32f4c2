/*
 * Pins down the exact bytes of JSON answers: escaping, key order, the final newline and the shape
 * of an error.
 */
#include "core/json.h"

#include <gtest/gtest.h>

namespace quillomar {
namespace {

TEST(WriteJSON, EscapesHtmlCharactersInStrings) {
  EXPECT_EQ(jsonText(ojson{{"a", "<b>&</b>"}}), "{\"a\":\"\\u003cb\\u003e\\u0026\\u003c/b\\u003e\"}\n");
}

TEST(WriteJSON, MapsSortedRecordsInOrder) {
  // json keeps its keys sorted and ojson keeps them as inserted, so converting a json gives alpha
  // first.
  json map = {{"zeta", 1}, {"alpha", 2}};
  EXPECT_EQ(jsonText(ojson(map)), "{\"alpha\":2,\"zeta\":1}\n");
  ojson rec;
  rec["zeta"] = 1;
  rec["alpha"] = 2;
  EXPECT_EQ(jsonText(rec), "{\"zeta\":1,\"alpha\":2}\n");
}

TEST(WriteJSON, InvalidUtf8DoesNotBreakTheAnswer) {
  // The byte FF never occurs in UTF-8; it becomes U+FFFD, written EF BF BD, instead of making
  // serialization fail.
  EXPECT_EQ(jsonText(ojson{{"a", std::string("x\xff")}}), "{\"a\":\"x\xef\xbf\xbd\"}\n");
}

TEST(WriteJSON, FailCarriesOneErrorKey) {
  httplib::Response res;
  fail(res, 400, "Bad & wrong");
  EXPECT_EQ(res.status, 400);
  EXPECT_EQ(res.body, "{\"error\":\"Bad \\u0026 wrong\"}\n");
  EXPECT_EQ(res.get_header_value("Content-Type"), "application/json");
}

}  // namespace
}  // namespace quillomar
