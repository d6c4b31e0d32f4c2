// The attachment routes against the real binary.
#include "media/routes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <chrono>
#include <functional>
#include <filesystem>
#include <thread>

#include "media/images.h"
#include "media/media_support.h"
#include "support/body.h"
#include "support/eventually.h"
#include "support/server_process.h"

namespace quillomar::media {
namespace {

using namespace quillomar::testing::media;
using quillomar::testing::body;
using quillomar::testing::eventually;
using quillomar::testing::readFile;
using quillomar::testing::ServerProcess;

// GoogleTest builds a new fixture object for each test, so each test talks to a ServerProcess of
// its own, started before its body runs and stopped after it.
class MediaRoutes : public ::testing::Test {
 protected:
  // The request body is the raw file, not a multipart form; the name, the voice and gif flags and
  // the display facts travel in headers. The Result is empty when the request itself failed, so it
  // has to be tested before it is dereferenced.
  httplib::Result upload(const std::string& bytes, httplib::Headers headers = {}) {
    auto c = server.client();
    return c->Post("/api/media", headers, bytes, "application/octet-stream");
  }
  httplib::Result get(const std::string& path, httplib::Headers headers = {}) {
    return server.client()->Get(path, headers);
  }
  ServerProcess server;
};

// The two WebM rows send the same bytes and name and differ in X-Media-Voice alone: with it the
// upload becomes a voice note with .ogg in both name and id, without it the file stays a WebM
// document.
TEST_F(MediaRoutes, UploadReadsTheHeadersAndLimits) {
  std::string webm = fixture("chromium.webm");
  // error is compared on rows whose status is not 200; kind, display and ext are compared on the
  // 200 rows. The other group is left blank in each row.
  struct Case {
    const char* name;
    std::string bytes;
    httplib::Headers headers;
    int status;
    std::string error, kind, display, ext;
  } cases[] = {
      {"voice note", webm, {{"X-File-Name", "Voice%20note%201.webm"}, {"X-Media-Voice", "1"}}, 200, "", "voice",
       "Voice note 1.ogg", ".ogg"},
      {"same recording without the flag", webm, {{"X-File-Name", "Voice%20note%201.webm"}}, 200, "", "document",
       "Voice note 1.webm", ".webm"},
      {"plus stays a plus", makeJPEG(5, 5), {{"X-File-Name", "a+b%2Bc.jpg"}}, 200, "", "image", "a+b+c.jpg", ".jpg"},
      {"undecodable name kept as sent", makeJPEG(5, 5), {{"X-File-Name", "100%.jpg"}}, 200, "", "image", "100%.jpg",
       ".jpg"},
      {"empty body", "", {}, 400, "the file is empty", "", "", ""},
      {"exactly 16 MiB", std::string(16u << 20, 'a'), {{"X-File-Name", "big.txt"}}, 200, "", "document", "big.txt",
       ".txt"},
      {"one byte more", std::string((16u << 20) + 1, 'a'), {}, 400, "The file is too large. The limit is 16 MB.", "",
       "", ""},
      {"unreadable recording", webm.substr(0, 0x90), {{"X-Media-Voice", "1"}, {"X-File-Name", "v.webm"}}, 400,
       "The recording could not be read. Record it again.", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = upload(c.bytes, c.headers);
    // A transport failure leaves r empty, and r->status below would then dereference nothing, so
    // this has to stop the test.
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status) << r->body;
    json j = body(r);
    if (c.status != 200) {
      EXPECT_EQ(j.value("error", ""), c.error);
      continue;
    }
    EXPECT_EQ(j["kind"], c.kind);
    EXPECT_EQ(j["name"], c.display);
    // An id is 64 hash digits followed by the extension, so what is left from position 64 is the
    // extension with its dot. The display name has its own check because it is kept apart from the
    // id.
    EXPECT_EQ(j["id"].get<std::string>().substr(64), c.ext);
    // Keys in the record's order.
    EXPECT_EQ(r->body.find("\"id\""), 1u) << r->body;
  }
}

// Display facts are repaired, not refused: width 10000 is cut to 8192, while the height "abc" and
// the negative seconds are left out, and the upload still succeeds.
TEST_F(MediaRoutes, UploadStoresTheDisplayFactsFromTheHeaders) {
  auto r = upload(fixture("plain.mp4"), {{"X-File-Name", "clip.mp4"},
                                         {"X-Media-Width", "10000"},
                                         {"X-Media-Height", "abc"},
                                         {"X-Media-Seconds", "-5"},
                                         {"X-Media-Gif", "1"}});
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  // plain.mp4 is a video by its bytes; the X-Media-Gif header turns its kind into gif.
  EXPECT_EQ(body(r)["kind"], "gif");
  std::string id = body(r)["id"];
  // The side file is compared as exact text, so key order, spacing and the absence of h and
  // seconds are all part of what is checked.
  EXPECT_EQ(readFile(server.dataDir() + "/media/" + id + ".meta"), R"({"gif":true,"w":8192})");

  // Valid Base64 up to the first bad character: "ZGQy" is 100, 100, 50.
  auto a = upload("ID3\x03" + std::string(64, '\0'), {{"X-File-Name", "a.mp3"}, {"X-Media-Wave", "ZGQy!!!!"},
                                                       {"X-Media-Seconds", "12"}});
  ASSERT_EQ(a->status, 200) << a->body;
  // Only the part of the wave before the first "!" survives, and the 12 seconds are kept as sent.
  // A bad wave therefore costs neither the upload nor the other facts.
  EXPECT_EQ(readFile(server.dataDir() + "/media/" + body(a)["id"].get<std::string>() + ".meta"),
            R"({"seconds":12,"wave":"ZGQy"})");
}

// Two size limits answer here with different messages. 65,537 bytes still gets the store's own
// message about a small JPEG, while 70,000 bytes gets the route's message that the preview is too
// large, so the second limit lies between those two sizes.
TEST_F(MediaRoutes, ThumbnailsHaveTheirOwnLimit) {
  auto video = upload(fixture("plain.mp4"), {{"X-File-Name", "clip.mp4"}});
  ASSERT_EQ(video->status, 200);
  std::string id = body(video)["id"];
  // The size rows pad this valid JPEG with zeros, so they still start like a picture and size is
  // what gets them refused. It must stay below 65,537 bytes, or the unsigned subtraction that
  // computes the padding would wrap around.
  std::string jpeg = makeJPEG(64, 36);
  // error stays empty on the row that expects 200, where the answer is checked for ok instead.
  struct Case {
    const char* name;
    std::string path, bytes;
    int status;
    std::string error;
  } cases[] = {
      {"valid", "/api/media/" + id + "/thumb", jpeg, 200, ""},
      {"65,537 bytes", "/api/media/" + id + "/thumb", jpeg + std::string(65537 - jpeg.size(), '\0'), 400,
       "the preview must be a small JPEG"},
      {"70,000 bytes", "/api/media/" + id + "/thumb", jpeg + std::string(70000 - jpeg.size(), '\0'), 400,
       "The preview is too large"},
      {"unknown attachment", "/api/media/" + std::string(64, '0') + ".mp4/thumb", jpeg, 400, "no such attachment"},
      {"bad id", "/api/media/x.mp4/thumb", jpeg, 400, "bad attachment id"},
      {"JPEG signature and zeros", "/api/media/" + id + "/thumb", std::string("\xFF\xD8\xFF", 3) + std::string(200, '\0'),
       400, "the preview is not a valid JPEG"},
      {"the first 20 bytes of a JPEG", "/api/media/" + id + "/thumb", jpeg.substr(0, 20), 400,
       "the preview is not a valid JPEG"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = server.client()->Post(c.path, c.bytes, "image/jpeg");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status) << r->body;
    if (c.status == 200) EXPECT_EQ(body(r)["ok"], true);
    else EXPECT_EQ(body(r).value("error", ""), c.error);
  }
}

// The body has to come back byte for byte, together with the type, the caching and range headers
// and the headers that limit what a browser may do with the file.
TEST_F(MediaRoutes, ServesTheFileWithItsHeaders) {
  std::string pdf = "%PDF-1.4 0123456789";
  auto up = upload(pdf, {{"X-File-Name", "price.pdf"}});
  ASSERT_EQ(up->status, 200);
  std::string id = body(up)["id"];
  // The extension is one no type table knows, so the image/gif expected below can only come from
  // the GIF89a signature in the bytes.
  auto bin = upload(std::string("GIF89a") + std::string(20, '\1'), {{"X-File-Name", "anim.weird1"}});
  std::string binId = body(bin)["id"];

  auto r = get("/api/media/" + id);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, pdf);
  EXPECT_EQ(r->get_header_value("Content-Type"), "application/pdf");
  EXPECT_EQ(r->get_header_value("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(r->get_header_value("Content-Security-Policy"),
            "default-src 'none'; img-src 'self'; media-src 'self'; style-src 'unsafe-inline'; sandbox");
  // get_header_value returns a single value, so a second policy added elsewhere in the server
  // would go unnoticed by the comparison above. Browsers apply several policies together, which
  // would change the result.
  EXPECT_EQ(r->get_header_value_count("Content-Security-Policy"), 1u);
  EXPECT_FALSE(r->get_header_value("Last-Modified").empty());
  EXPECT_EQ(r->get_header_value("Accept-Ranges"), "bytes");

  auto sniffed = get("/api/media/" + binId);
  EXPECT_EQ(sniffed->get_header_value("Content-Type"), "image/gif");

  // A HEAD has to announce the length that a GET would send, here 19 bytes, although no body
  // follows.
  auto head = server.client()->Head(("/api/media/" + id).c_str());
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->get_header_value("Content-Length"), std::to_string(pdf.size()));
  // The id is well formed but nothing is stored under it, so HEAD has to look for the file before
  // it answers.
  EXPECT_EQ(server.client()->Head(("/api/media/" + std::string(64, '1') + ".pdf").c_str())->status, 404);
}

// Malformed ids and a well-formed id without a file get the same status and the same body, so the
// answer does not tell which of the two it was.
TEST_F(MediaRoutes, RefusesIdsOutsideThePattern) {
  auto up = upload("%PDF-1.4", {{"X-File-Name", "a.pdf"}});
  std::string id = body(up)["id"];
  std::string upper = id;
  // The cast to uint8_t matters because toupper is undefined for negative values, which a plain
  // char may hold.
  for (char& ch : upper) ch = char(std::toupper(uint8_t(ch)));
  // The loop also raised the extension. Putting .pdf back leaves the capital hash digits as the
  // one difference from the stored id, so they alone must cause the 404.
  upper = upper.substr(0, 64) + ".pdf";
  // The list covers capital digits, escaped slashes and dots that become path steps once decoded,
  // an escaped NUL after a good id, a hash one digit short (63), and lastly a well-formed id that
  // has no file.
  for (const std::string& path : std::vector<std::string>{"/api/media/" + upper, "/api/media/..%2Fapp.db", "/api/media/..%2F..%2Fetc%2Fpasswd",
                                  "/api/media/%2e%2e", "/api/media/" + id + "%00", "/api/media/" + id.substr(1),
                                  "/api/media/" + std::string(64, 'f') + ".pdf"}) {
    SCOPED_TRACE(path);
    auto r = get(path);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 404);
    EXPECT_EQ(r->body, "404 page not found\n");
  }
}

// One 19-byte file is asked for in many ways. Positions are inclusive and start at 0: "bytes=-2"
// means the last two bytes, 17-18, and "bytes=15-100" is cut to the last byte, 15-18.
TEST_F(MediaRoutes, AnswersRangesAndConditionalRequests) {
  std::string pdf = "%PDF-1.4 0123456789";  // 19 bytes
  auto up = upload(pdf, {{"X-File-Name", "a.pdf"}});
  std::string path = "/api/media/" + body(up)["id"].get<std::string>();
  // A plain GET first supplies the real ETag and Last-Modified, which the conditional rows below
  // send back.
  auto full = get(path);
  std::string etag = full->get_header_value("ETag"), modified = full->get_header_value("Last-Modified");
  ASSERT_FALSE(etag.empty());

  // An empty contentRange means the answer must not carry that header. With If-Range, a tag that
  // does not match cancels the range, so that row expects 200 and the whole file and not an error.
  struct Case {
    const char* name;
    httplib::Headers headers;
    int status;
    std::string body, contentRange;
  } cases[] = {
      {"first bytes", {{"Range", "bytes=0-3"}}, 206, "%PDF", "bytes 0-3/19"},
      {"suffix", {{"Range", "bytes=-2"}}, 206, "89", "bytes 17-18/19"},
      {"open end", {{"Range", "bytes=15-"}}, 206, "6789", "bytes 15-18/19"},
      {"end past the size", {{"Range", "bytes=15-100"}}, 206, "6789", "bytes 15-18/19"},
      {"past the end", {{"Range", "bytes=19-"}}, 416, "", "bytes */19"},
      // The HTTP library refuses a Range header it cannot parse before any route sees it.
      {"not bytes", {{"Range", "lines=1-2"}}, 416, "", ""},
      {"malformed", {{"Range", "bytes=5-2"}}, 416, "", ""},
      {"If-Range with the tag", {{"Range", "bytes=0-3"}, {"If-Range", etag}}, 206, "%PDF", "bytes 0-3/19"},
      {"If-Range with another tag", {{"Range", "bytes=0-3"}, {"If-Range", "\"other\""}}, 200, pdf, ""},
      {"If-None-Match", {{"If-None-Match", etag}}, 304, "", ""},
      {"If-None-Match weak", {{"If-None-Match", "W/" + etag}}, 304, "", ""},
      {"If-None-Match other", {{"If-None-Match", "\"x\""}}, 200, pdf, ""},
      {"If-Modified-Since now", {{"If-Modified-Since", modified}}, 304, "", ""},
      {"If-Modified-Since long ago", {{"If-Modified-Since", "Sun, 06 Nov 1994 08:49:37 GMT"}}, 200, pdf, ""},
      {"If-Match other", {{"If-Match", "\"x\""}}, 412, "", ""},
      {"If-Unmodified-Since long ago", {{"If-Unmodified-Since", "Sun, 06 Nov 1994 08:49:37 GMT"}}, 412, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = get(path, c.headers);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status);
    EXPECT_EQ(r->body, c.body);
    // get_header_value gives an empty string for an absent header, so this one comparison serves
    // both the rows with a range and those without.
    EXPECT_EQ(r->get_header_value("Content-Range"), c.contentRange);
  }

  // Bytes 0-1 and 17-18 do not touch, so they cannot merge into one part and the answer has to be
  // multipart.
  auto multi = get(path, {{"Range", "bytes=0-1,-2"}});
  ASSERT_TRUE(multi);
  EXPECT_EQ(multi->status, 206);
  // rfind with position 0 can match at the start alone, which makes it a prefix test; the boundary
  // itself is chosen by the server and cannot be known here.
  EXPECT_EQ(multi->get_header_value("Content-Type").rfind("multipart/byteranges; boundary=", 0), 0u);
  // Both searches include the blank line before the data and the line break after it, so they
  // check the framing of a part as well as its bytes.
  EXPECT_NE(multi->body.find("Content-Range: bytes 0-1/19\r\n\r\n%P\r\n"), std::string::npos) << multi->body;
  EXPECT_NE(multi->body.find("Content-Range: bytes 17-18/19\r\n\r\n89\r\n"), std::string::npos) << multi->body;
}

// The parts of a multipart/byteranges answer, in the order they came.
struct Part {
  // contentRange holds the header's value without its name, such as "bytes 0-9/65536"; data holds
  // the part's bytes without the line break that precedes the next delimiter.
  std::string contentRange, data;
};
// Reads as far as the answer is well formed and returns the parts found until then. A broken
// answer thus shows up as too few parts, which is why the caller compares the count before it
// compares contents.
std::vector<Part> byteRangeParts(const httplib::Response& r) {
  std::vector<Part> out;
  std::string type = r.get_header_value("Content-Type");
  auto at = type.find("boundary=");
  // A plain 206 with a single range has no boundary in its type and gives an empty list.
  if (at == std::string::npos) return out;
  // 9 is the length of "boundary=". The rest of the header is taken as the boundary, so it has to
  // be unquoted and the last parameter. In the body each delimiter is the boundary with two dashes
  // in front.
  std::string delim = "--" + type.substr(at + 9);
  size_t pos = 0;
  while ((pos = r.body.find(delim, pos)) != std::string::npos) {
    pos += delim.size();
    // Two more dashes after the delimiter mark the end of the whole answer, so no part follows.
    if (r.body.compare(pos, 2, "--") == 0) break;
    size_t head = r.body.find("\r\n\r\n", pos);
    if (head == std::string::npos) break;
    std::string headers = r.body.substr(pos, head - pos);
    auto cr = headers.find("Content-Range: ");
    // The line break before a delimiter belongs to the delimiter, not to the data. Searching for
    // both together keeps those two bytes out of the part.
    size_t next = r.body.find("\r\n" + delim, head + 4);
    if (cr == std::string::npos || next == std::string::npos) break;
    // 15 is the length of "Content-Range: ". When that is the last header, no line break is left
    // in headers and find returns npos; the computed length is then huge and substr simply takes
    // the rest.
    out.push_back({headers.substr(cr + 15, headers.find("\r\n", cr) - cr - 15), r.body.substr(head + 4, next - head - 4)});
    // The delimiter that ended this part also opens the next one, so the search resumes in front
    // of it and not behind it.
    pos = next;
  }
  return out;
}

// Joins the n results of part with commas after "bytes=": n = 2 with "0-9" and "100-109" gives
// "bytes=0-9,100-109".
std::string rangeList(int n, const std::function<std::string(int)>& part) {
  std::string out = "bytes=";
  for (int i = 0; i < n; ++i) out += (i ? "," : "") + part(i);
  return out;
}

// A range header that asks for more bytes than the file has, or for more than sixteen separate
// parts, is answered with the whole file and 200. Below those bounds, parts that overlap or touch
// are merged and come in file order.
TEST_F(MediaRoutes, BoundsWhatOneRangeHeaderCanAsk) {
  std::string doc(65536, '\0');
  // The text repeats every 23 bytes, so a slice taken from a slightly wrong offset differs from
  // the expected one, which a constant filling would hide.
  for (size_t i = 0; i < doc.size(); ++i) doc[i] = char('a' + i % 23);
  auto up = upload(doc, {{"X-File-Name", "big.txt"}});
  ASSERT_EQ(up->status, 200);
  std::string path = "/api/media/" + body(up)["id"].get<std::string>();
  // Both ends are inclusive, as in the header: span(0, 9) is "0-9" and means ten bytes.
  auto span = [](int a, int b) { return std::to_string(a) + "-" + std::to_string(b); };

  // The rows aim at one bound each. "0-40000,30000-" asks for 40001 + 35536 = 75537 bytes of
  // 65536, so the sum is too large. The 500 one-byte parts ask for little, but they lie two apart
  // and cannot merge, so their number is too large.
  struct Case {
    const char* name;
    std::string range;
    int status;
    std::vector<std::pair<int, int>> parts;  // 206: the parts answered, in order
  } cases[] = {
      {"300 parts of the whole file", rangeList(300, [](int) { return "0-"; }), 200, {}},
      {"parts adding up to more than the file", "bytes=0-40000,30000-", 200, {}},
      {"500 one-byte parts", rangeList(500, [&](int i) { return span(2 * i, 2 * i); }), 200, {}},
      {"seventeen parts", rangeList(17, [&](int i) { return span(i * 100, i * 100 + 9); }), 200, {}},
      {"overlapping parts merge", "bytes=0-9,5-14", 206, {{0, 14}}},
      {"adjacent parts merge", "bytes=10-19,20-29", 206, {{10, 29}}},
      {"a suffix inside an earlier part", "bytes=65000-,-10", 206, {{65000, 65535}}},
      {"parts come in file order", "bytes=100-109,0-9", 206, {{0, 9}, {100, 109}}},
      {"sixteen parts", rangeList(16, [&](int i) { return span(i * 100, i * 100 + 9); }), 206, [&] {
         // Builds the same spans as the header of this row, 0-9, 100-109 and so on up to
         // 1500-1509. The gaps keep all sixteen apart, which is the highest number still answered
         // in parts.
         std::vector<std::pair<int, int>> p;
         for (int i = 0; i < 16; ++i) p.push_back({i * 100, i * 100 + 9});
         return p;
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = get(path, {{"Range", c.range}});
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, c.status);
    // For a multipart answer the announced length has to include the delimiters and part headers,
    // not just the file's bytes.
    EXPECT_EQ(r->get_header_value("Content-Length"), std::to_string(r->body.size()));
    if (c.status == 200) {
      // Comparing inside EXPECT_TRUE keeps 64 KiB of text out of the failure message.
      EXPECT_TRUE(r->body == doc);
      EXPECT_EQ(r->get_header_value("Content-Range"), "");
      continue;
    }
    // Gives the Content-Range text and the bytes that belong to it: {0, 14} becomes "bytes
    // 0-14/65536" and the first 15 bytes of doc. The + 1 is there because the end is inclusive.
    auto want = [&](const std::pair<int, int>& p) {
      return std::pair{"bytes " + span(p.first, p.second) + "/65536", doc.substr(p.first, p.second - p.first + 1)};
    };
    // When merging leaves one part, the answer is a plain 206 with Content-Range among its own
    // headers and no multipart framing.
    if (c.parts.size() == 1) {
      EXPECT_EQ(std::pair(r->get_header_value("Content-Range"), r->body), want(c.parts[0]));
      continue;
    }
    auto got = byteRangeParts(*r);
    // Has to stop the test on a mismatch, because the loop below indexes both lists with one
    // counter.
    ASSERT_EQ(got.size(), c.parts.size()) << r->body.substr(0, 400);
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(std::pair(got[i].contentRange, got[i].data), want(c.parts[i]));
  }

  // A HEAD with the same header announces what a GET would send, and sends nothing.
  auto head = server.client()->Head(path.c_str(), {{"Range", "bytes=0-9,100-109"}});
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 206);
  EXPECT_EQ(head->body, "");
  auto multi = get(path, {{"Range", "bytes=0-9,100-109"}});
  // The two answers are made separately, so the lengths agree only if the boundary has the same
  // length in both.
  EXPECT_EQ(head->get_header_value("Content-Length"), std::to_string(multi->body.size()));
}

// The disposition decides between showing and downloading: pictures, video and sound have none,
// while web pages, XML and PDF are sent as attachments. The policy headers are the same for all
// rows.
TEST_F(MediaRoutes, ServesOnlyPicturesAndSoundsInlineAndNeverAsAPage) {
  // The same form goes into an SVG and a web page. A policy with a bare sandbox directive blocks
  // form submission, so the form stays dead when either is opened on its own.
  const std::string form =
      "<form action=\"https://example.com/steal\" method=\"post\"><input name=\"x\"></form>";
  // An empty disposition means the header must be absent. The expected download names are "file"
  // plus the extension, not the uploaded name, because nothing has been saved that refers to these
  // files.
  struct Case {
    const char* name;
    std::string bytes, fileName, type, disposition;
  } cases[] = {
      {"JPEG", makeJPEG(5, 5), "p.jpg", "image/jpeg", ""},
      {"PNG", makePNG(4, 4), "p.png", "image/png", ""},
      {"video", fixture("plain.mp4"), "clip.mp4", "video/mp4", ""},
      {"audio", "ID3\x03" + std::string(64, '\0'), "a.mp3", "audio/mpeg", ""},
      // Shown only as a picture; opened on its own it is sandboxed.
      {"SVG", "<svg xmlns=\"http://www.w3.org/2000/svg\"><foreignObject>" + form + "</foreignObject></svg>", "x.svg",
       "image/svg+xml", ""},
      {"web page", "<!doctype html><html><body>" + form + "</body></html>", "page.html", "text/html; charset=utf-8",
       "attachment; filename=\"file.html\""},
      {"XML", "<?xml version=\"1.0\"?><x/>", "a.xml", "text/xml; charset=utf-8", "attachment; filename=\"file.xml\""},
      {"PDF", "%PDF-1.4 x", "price.pdf", "application/pdf", "attachment; filename=\"file.pdf\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto up = upload(c.bytes, {{"X-File-Name", c.fileName}});
    ASSERT_EQ(up->status, 200) << up->body;
    auto r = get("/api/media/" + body(up)["id"].get<std::string>());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->get_header_value("Content-Type"), c.type);
    EXPECT_EQ(r->get_header_value("Content-Disposition"), c.disposition);
    EXPECT_EQ(r->get_header_value("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(r->get_header_value("Content-Security-Policy"),
              "default-src 'none'; img-src 'self'; media-src 'self'; style-src 'unsafe-inline'; sandbox");
  }
}

// The download name comes from what was saved with a reference to the attachment, not from the
// upload: until a template names the file, it is offered as file.pdf although it was uploaded as
// x.pdf.
TEST_F(MediaRoutes, DownloadsCarryTheNameTheyWereSavedUnder) {
  auto up = upload("%PDF-1.4 y", {{"X-File-Name", "x.pdf"}});
  std::string id = body(up)["id"];
  // Saves a template that refers to the uploaded file under fileName. The assertion inside leaves
  // this lambda and not the test, so a failed save is recorded and the test goes on.
  auto saveAs = [&](const std::string& tplName, const std::string& fileName) {
    json tpl = {{"name", tplName}, {"body", "Hi"},
                {"media", {{"id", id}, {"name", fileName}, {"kind", "document"}, {"mime", "application/pdf"}}}};
    auto saved = server.post("/api/templates", tpl.dump());
    ASSERT_EQ(saved->status, 200) << saved->body;
  };
  // Asks the server anew on each call, so a template saved in between is taken into account.
  auto disposition = [&] { return get("/api/media/" + id)->get_header_value("Content-Disposition"); };
  EXPECT_EQ(disposition(), "attachment; filename=\"file.pdf\"");
  saveAs("Old", "Old list.pdf");
  // The test client decodes percent escapes in header values, so the encoded
  // form of other names is checked where it is made.
  saveAs("New", "C:\\Users\\me\\Price list.pdf");
  // Two templates now name the same file and the later one wins. Its name was given as a Windows
  // path, of which the last element remains.
  EXPECT_EQ(disposition(), "attachment; filename=\"Price list.pdf\"");
}

// The fixture is not used here because the data folder must be filled before the server starts.
TEST(MediaStartup, CreatesTheFolderAndCleansUpOldFilesInTheBackground) {
  quillomar::testing::TempDir data;
  std::string media = data.path() + "/media";
  ASSERT_EQ(::mkdir(media.c_str(), 0700), 0);
  // Both names have the form of real ids, 64 hash digits and an extension.
  const std::string old = std::string(64, 'a') + ".jpg", fresh = std::string(64, 'b') + ".jpg";
  for (const std::string& f : {old, old + ".meta", old + ".thumb", fresh}) quillomar::testing::writeFile(media + "/" + f, "x");
  struct utimbuf t;
  // 25 hours is 90,000 seconds. fresh keeps the time at which it was just written, so age is what
  // separates the two files.
  t.actime = t.modtime = ::time(nullptr) - 25 * 3600;
  for (const std::string& f : {old, old + ".meta", old + ".thumb"}) ASSERT_EQ(::utime((media + "/" + f).c_str(), &t), 0);

  quillomar::testing::ServerOptions opts;
  opts.dataDir = data.path();
  ServerProcess server(opts);
  // The cleanup runs beside the server's start, so the files may still be there when the
  // constructor returns; the test polls for up to two seconds.
  EXPECT_TRUE(eventually([&] {
    return !std::filesystem::exists(media + "/" + old) && !std::filesystem::exists(media + "/" + old + ".thumb");
  }, std::chrono::seconds(2)));
  // This is checked once, without waiting, so the .meta file has to be gone by the time the file
  // and its .thumb are.
  EXPECT_FALSE(std::filesystem::exists(media + "/" + old + ".meta"));
  EXPECT_TRUE(std::filesystem::exists(media + "/" + fresh));
}

// Here the folder does not exist beforehand, so the mode is the one the server gives it.
TEST(MediaStartup, MakesTheFolderOwnerOnly) {
  ServerProcess server;
  struct stat st {};
  ASSERT_EQ(::stat((server.dataDir() + "/media").c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries and leaves the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

}  // namespace
}  // namespace quillomar::media
