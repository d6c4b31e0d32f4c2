/*
 * Drives the media conversion code from its smallest parsers up to whole files: WebM numbers, Opus
 * packet durations and Ogg pages first, then WebM to Ogg and fragmented to plain MP4. Ogg output
 * is read back with readOgg, which parses pages and computes checksums independently of the
 * writer, so a mistake shared by writer and reader is unlikely to hide. Hand-made recordings pin
 * exact counts and error texts, while fixtures are also handed to opusinfo, ffprobe and ffmpeg
 * when those are installed. Damaged input is checked last in each group, mostly for coming back
 * unchanged or simply not crashing.
 */
#include "media/convert.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "media/av.h"
#include "media/media_support.h"
#include "support/temp_dir.h"

namespace quillomar::media {
namespace {

using namespace quillomar::testing::media;
using quillomar::testing::TempDir;
using quillomar::testing::writeFile;

// The length 19 is spelled out because the header holds zero bytes, and a plain C string would end
// at the first one. Bytes 0x38 0x01 are the little-endian pre-skip, 0x0138 = 312 samples, which
// the duration tests below rely on.
const std::string kOpusHead2ch = std::string("OpusHead\x01\x02\x38\x01\x80\xBB\x00\x00\x00\x00\x00", 19);

// The leading zero bits of the first byte give the length, and the first set bit is a marker. 0x40
// 0x02 has one leading zero, so it is two bytes long, and clearing the marker leaves 2.
TEST(EbmlVint, ReadsIdsSizesAndUnknownSizes) {
  struct Case {
    const char* name;
    std::string bytes;
    // Ids are compared with their marker bit in place, sizes without it: 0xA3 stays 0xA3 as an id,
    // while 0x81 becomes 1 as a size.
    bool keepMarker;
    bool ok;
    uint64_t value;
    size_t length;
    // Set when every value bit is 1, which EBML reserves for an unknown size. The table expects it
    // for sizes alone, so the id 0xFF must not raise it.
    bool allOnes;
  } cases[] = {
      {"one-byte size", "\x81", false, true, 1, 1, false},
      {"one-byte id keeps its marker", "\xA3", true, true, 0xA3, 1, false},
      {"four-byte id", "\x1A\x45\xDF\xA3", true, true, 0x1A45DFA3, 4, false},
      {"two-byte size", "\x40\x02", false, true, 2, 2, false},
      {"unknown size, one byte", "\xFF", false, true, 0x7F, 1, true},
      {"unknown size, eight bytes", std::string("\x01\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 8), false, true,
       (uint64_t(1) << 56) - 1, 8, true},
      {"all ones as an id is no unknown size", "\xFF", true, true, 0xFF, 1, false},
      {"zero first byte", std::string("\x00\x81", 2), false, false, 0, 0, false},
      {"empty", "", false, false, 0, 0, false},
      {"cut off", "\x10\x00", false, false, 0, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto v = ebmlVint(c.bytes, c.keepMarker);
    ASSERT_EQ(v.ok(), c.ok);
    // A failed result has no value to look at, so the loop moves on before the checks that
    // dereference it.
    if (!c.ok) {
      EXPECT_EQ(v.message(), "bad WebM number");
      continue;
    }
    EXPECT_EQ(v->value, c.value);
    EXPECT_EQ(v->length, c.length);
    EXPECT_EQ(v->allOnes, c.allOnes);
  }
}

// The top five bits of the first byte choose the frame duration and the low two bits say how the
// frames are counted. 0xF8 is one 960-sample frame at 48 kHz and 0xF9 is two, so 1920. With code 3
// a second byte holds the count: 0xC5 & 0x3F = 5, giving 5 * 960 = 4800.
TEST(OpusSamples, CountsFramesByTocByte) {
  struct Case {
    std::string packet;
    int samples;
  } cases[] = {
      {"", 0},
      {"\xF8", 960},           // CELT 20 ms, one frame
      {"\x08", 960},           // SILK 20 ms
      {"\x18", 2880},          // SILK 60 ms
      {"\x10", 1920},          // SILK 40 ms
      {"\x60", 480},           // hybrid 10 ms
      {"\x80", 120},           // CELT 2.5 ms
      {"\xF9", 1920},          // two frames
      {"\xFA", 1920},          // two frames, different sizes
      {"\xFB\x03", 2880},      // code 3, three frames
      {"\xFB", 0},             // code 3 without its count byte
      {"\xFB\xC5", 4800},      // only the low 6 bits count
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.packet));
    EXPECT_EQ(opusSamples(c.packet), c.samples);
  }
}

// A lacing value below 255 ends a packet, so 300 bytes become 255 + 45, and an exact multiple such
// as 255 needs a closing 0. Without that 0 the reader would wait for more data and report the file
// as not well formed.
TEST(OggPage, LacesPacketsAndChecksItsCrc) {
  struct Case {
    size_t size;
    std::vector<uint8_t> lacing;
  } cases[] = {
      {0, {0}},
      {1, {1}},
      {254, {254}},
      {255, {255, 0}},
      {300, {255, 45}},
      {510, {255, 255, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    std::string out;
    // The return value is the number of pages written, which a caller needs to advance its
    // sequence number.
    EXPECT_EQ(oggPage(out, 2, 960, kOggSerial, 7, std::string(c.size, 'x')), 1u);
    auto f = readOgg(out);
    ASSERT_TRUE(f.wellFormed);
    ASSERT_EQ(f.pages.size(), 1u);
    EXPECT_EQ(f.pages[0].lacing, c.lacing);
    EXPECT_TRUE(f.pages[0].crcOk);
    EXPECT_EQ(f.pages[0].seq, 7u);
    EXPECT_EQ(f.pages[0].granule, 960u);
    // Written as a number instead of kOggSerial, so changing the constant fails here.
    EXPECT_EQ(f.pages[0].serial, 0x514C4D52u);
    EXPECT_EQ(f.packets, std::vector<std::string>{std::string(c.size, 'x')});
  }
}

TEST(OggPage, ContinuesAPacketTooLongForOnePage) {
  struct Case {
    size_t size;
    // A page holds at most 255 lacing values. 65024 = 254 * 255 + 254 uses exactly 255 of them,
    // but 65025 = 255 * 255 needs a 256th value, the closing 0, and so spills onto a second page.
    uint32_t pages;
  } cases[] = {{65024, 1}, {65025, 2}, {70000, 2}, {65025 * 2, 3}, {200000, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    std::string packet(c.size, '\0');
    // The pattern repeats every 256 bytes, not every 255, so a lost, repeated or swapped lacing
    // segment changes the reassembled packet.
    for (size_t i = 0; i < packet.size(); ++i) packet[i] = char(i * 7);
    std::string out;
    EXPECT_EQ(oggPage(out, 4, 48000, kOggSerial, 3, packet), c.pages);
    auto f = readOgg(out);
    ASSERT_TRUE(f.wellFormed);
    ASSERT_EQ(f.pages.size(), c.pages);
    ASSERT_EQ(f.packets.size(), 1u);
    EXPECT_TRUE(f.packets[0] == packet);
    for (size_t i = 0; i < f.pages.size(); ++i) {
      const auto& p = f.pages[i];
      bool last = i + 1 == f.pages.size();
      EXPECT_TRUE(p.crcOk);
      EXPECT_EQ(p.seq, 3 + i);
      EXPECT_LE(p.lacing.size(), 255u);
      // The granule belongs to the packet that ends on a page. Pages on which none ends carry all
      // ones instead, so only the last page shows 48000.
      EXPECT_EQ(p.granule, last ? 48000u : ~uint64_t(0));
      // Flag 1 marks a page that continues a packet, and the caller's flag 4 must move to the last
      // page. Three pages therefore have the types 0, 1 and 5.
      EXPECT_EQ(p.type, (i > 0 ? 1 : 0) | (last ? 4 : 0));
    }
  }
}

TEST(WebmToOgg, ConvertsRealRecordingsForAStandardReader) {
  struct Case {
    const char* file;
    int seconds;
    // Length as opusinfo reports it, finer than the whole seconds above: 2.2 is expected to be
    // reported as 2.
    double playback;
  } cases[] = {{"chromium.webm", 2, 2.2}, {"ffmpeg.webm", 2, 2.0}};
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    std::string in = fixture(c.file);
    ASSERT_FALSE(in.empty());
    auto ogg = webmToOgg(in);
    ASSERT_TRUE(ogg.ok()) << ogg.message();
    EXPECT_EQ(ogg->seconds, c.seconds);
    // Reading the duration back from the finished Ogg must agree with the figure the converter
    // returned beside it.
    EXPECT_EQ(oggOpusSeconds(ogg->ogg), c.seconds);

    auto f = readOgg(ogg->ogg);
    ASSERT_TRUE(f.wellFormed);
    ASSERT_GE(f.pages.size(), 3u);
    for (size_t i = 0; i < f.pages.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(f.pages[i].seq, i);
      EXPECT_TRUE(f.pages[i].crcOk);
      // The first page opens the stream with 2, the last closes it with 4, and no page in between
      // continues a packet.
      EXPECT_EQ(f.pages[i].type, i == 0 ? 2 : i + 1 == f.pages.size() ? 4 : 0);
    }
    EXPECT_EQ(f.packets[0].substr(0, 8), "OpusHead");
    // The vendor string is preceded by its little-endian length, 9, and followed by a comment
    // count of zero: 8 + 4 + 9 + 4 = 25 bytes.
    EXPECT_EQ(f.packets[1], std::string("OpusTags\x09\0\0\0Quillomar\0\0\0\0", 25));

    // Everything above needs no outside program; only the second opinion from opusinfo is dropped
    // when it is not installed.
    if (!haveTool("opusinfo")) continue;
    std::string path = dir.file(std::string(c.file) + ".ogg");
    writeFile(path, ogg->ogg);
    auto r = run("opusinfo '" + path + "'");
    EXPECT_NE(r.out.find("Logical stream 1 ended"), std::string::npos) << r.out;
    // Chromium writes a pre-skip of 0 into its header, which is kept as recorded.
    std::string warnings = r.out;
    // Erasing just the seven letters of WARNING stops this message from matching again, which ends
    // the loop, and leaves other warnings for the check below to find.
    for (auto w = warnings.find("WARNING: Implausibly low preskip"); w != std::string::npos;
         w = warnings.find("WARNING: Implausibly low preskip"))
      warnings.erase(w, 7);
    EXPECT_EQ(warnings.find("WARNING"), std::string::npos) << r.out;
    EXPECT_EQ(warnings.find("ERROR"), std::string::npos) << r.out;
    auto at = r.out.find("Playback length: ");
    ASSERT_NE(at, std::string::npos) << r.out;
    int minutes = 0;
    double secs = 0;
    // Both numbers must be parsed, hence 2; a changed opusinfo format then fails here instead of
    // comparing zeros.
    ASSERT_EQ(std::sscanf(r.out.c_str() + at, "Playback length: %dm:%lfs", &minutes, &secs), 2) << r.out;
    EXPECT_NEAR(minutes * 60 + secs, c.playback, 0.1) << r.out;
  }
}

TEST(WebmToOgg, HandlesTheEdgesOfHandMadeRecordings) {
  const std::string opus = trackEntry(1, "A_OPUS", kOpusHead2ch);
  // Each packet is 960 samples, so fifty make 48000, one second at 48 kHz.
  std::string fifty;
  for (int i = 0; i < 50; ++i) fifty += simpleBlock(1, opusPacket());
  std::string hundred = fifty + fifty;
  // The last block carries a 300-byte packet and loses its final 100 bytes, so its header survives
  // while its declared size runs past the end. The fifty complete packets before it must still be
  // converted.
  std::string cutOff = webm(opus, fifty + simpleBlock(1, opusPacket(300)), true);
  cutOff.resize(cutOff.size() - 100);

  struct Case {
    const char* name;
    std::string webm;
    std::string error;  // empty: converts
    // Audio packets only; the two header packets are added when the output is checked.
    size_t packets;
    int seconds;
    // A codec private of full length is copied as it is. When it is absent or too short, the
    // expected default differs from kOpusHead2ch only in the channel count, 1 instead of 2.
    std::string head;  // expected identification header
  } cases[] = {
      {"known sizes", webm(opus, fifty), "", 50, 1, kOpusHead2ch},
      {"unknown segment and cluster sizes", webm(opus, hundred, true), "", 100, 2, kOpusHead2ch},
      {"single packet", webm(opus, simpleBlock(1, opusPacket())), "", 1, 1, kOpusHead2ch},
      {"cut off inside the last block", cutOff, "", 50, 1, kOpusHead2ch},
      {"vorbis before opus takes the opus track",
       webm(trackEntry(1, "A_VORBIS") + trackEntry(2, "A_OPUS", kOpusHead2ch),
            fifty + [] {
              // Track 1 also has fifty blocks, so an output of 50 packets instead of 100 shows
              // that blocks are chosen by track number.
              std::string s;
              for (int i = 0; i < 50; ++i) s += simpleBlock(2, opusPacket());
              return s;
            }()),
       "", 50, 1, kOpusHead2ch},
      {"vorbis only", webm(trackEntry(1, "A_VORBIS"), fifty), "the recording has no Opus audio", 0, 0, ""},
      {"no blocks", webm(opus, ""), "the recording has no Opus audio", 0, 0, ""},
      {"track number 0", webm(trackEntry(0, "A_OPUS"), simpleBlock(0, opusPacket())),
       "the recording has no Opus audio", 0, 0, ""},
      {"laced opus block", webm(opus, simpleBlock(1, opusPacket(), 0x82)),
       "this recording uses laced blocks, which are not supported", 0, 0, ""},
      {"laced block of another track is skipped",
       webm(opus + trackEntry(2, "A_VORBIS"), simpleBlock(2, "xx", 0x86) + simpleBlock(1, opusPacket())), "", 1, 1,
       kOpusHead2ch},
      {"a block with only its header adds nothing", webm(opus, simpleBlock(1, "") + simpleBlock(1, opusPacket())), "",
       1, 1, kOpusHead2ch},
      {"without codec private the default header",
       webm(trackEntry(1, "A_OPUS"), fifty), "", 50, 1,
       std::string("OpusHead\x01\x01\x38\x01\x80\xBB\x00\x00\x00\x00\x00", 19)},
      {"a short codec private is replaced", webm(trackEntry(1, "A_OPUS", "OpusHead"), fifty), "", 50, 1,
       std::string("OpusHead\x01\x01\x38\x01\x80\xBB\x00\x00\x00\x00\x00", 19)},
      {"block group block", webm(opus, element(0xA0, element(0xA1, std::string("\x81\x00\x00\x00", 4) + opusPacket()))),
       "", 1, 1, kOpusHead2ch},
      {"not webm", "RIFF....WAVE", "not a WebM file", 0, 0, ""},
      {"too short", "\x1A\x45", "not a WebM file", 0, 0, ""},
      {"only the magic", "\x1A\x45\xDF\xA3", "the recording has no Opus audio", 0, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto ogg = webmToOgg(c.webm);
    if (!c.error.empty()) {
      ASSERT_FALSE(ogg.ok());
      EXPECT_EQ(ogg.message(), c.error);
      continue;
    }
    ASSERT_TRUE(ogg.ok()) << ogg.message();
    EXPECT_EQ(ogg->seconds, c.seconds);
    auto f = readOgg(ogg->ogg);
    ASSERT_TRUE(f.wellFormed);
    ASSERT_EQ(f.packets.size(), c.packets + 2);
    EXPECT_EQ(f.packets[0], c.head);
    // The final granule is the plain sum of samples with the pre-skip still included: 50 packets
    // give 48000.
    EXPECT_EQ(f.pages.back().granule, 960 * c.packets);
    EXPECT_EQ(f.pages.back().type, 4);
  }
}

TEST(WebmToOgg, ContinuesAnOversizedPacket) {
  std::string big = opusPacket(70000);
  auto ogg = webmToOgg(webm(trackEntry(1, "A_OPUS"), simpleBlock(1, opusPacket()) + simpleBlock(1, big)));
  ASSERT_TRUE(ogg.ok()) << ogg.message();
  auto f = readOgg(ogg->ogg);
  ASSERT_TRUE(f.wellFormed);
  ASSERT_EQ(f.packets.size(), 4u);
  EXPECT_TRUE(f.packets[3] == big);
  // Two header pages, one for the small packet and two for the 70000-byte one.
  ASSERT_EQ(f.pages.size(), 5u);
  for (size_t i = 0; i < f.pages.size(); ++i) {
    EXPECT_EQ(f.pages[i].seq, i);
    EXPECT_TRUE(f.pages[i].crcOk);
  }
  EXPECT_EQ(f.pages[3].granule, ~uint64_t(0));
  // Both packets count once each, 2 * 960 = 1920, although the second spans two pages; type 5
  // below is continued (1) plus last (4).
  EXPECT_EQ(f.pages[4].granule, 1920u);
  EXPECT_EQ(f.pages[4].type, 5);
}

// Results are ignored on purpose: damaged input may convert or fail, and the test passes as long
// as each call returns.
TEST(WebmToOgg, SurvivesEveryTruncationAndFlippedByte) {
  std::string in = fixture("chromium.webm");
  ASSERT_FALSE(in.empty());
  // Cut points are sampled every 97 bytes, which keeps the run short while landing at varying
  // places inside elements.
  for (size_t cut = 0; cut < in.size(); cut += 97) (void)webmToOgg(std::string_view(in).substr(0, cut));
  for (size_t i = 0; i < 600 && i < in.size(); ++i) {
    // A fresh copy for each round keeps the damage to a single inverted byte.
    std::string bad = in;
    bad[i] = char(bad[i] ^ 0xFF);
    (void)webmToOgg(bad);
  }
}

// The duration is the last granule minus the pre-skip, over 48000, rounded. 72312 - 312 = 72000 is
// 1.5 seconds and gives 2; 400 - 312 = 88 would round to 0 but is reported as 1. A granule below
// the pre-skip gives 0 rather than wrapping round.
TEST(OggOpusSeconds, ReadsTheLastGranule) {
  auto page = [](uint64_t granule) {
    std::string out;
    oggPage(out, 2, 0, kOggSerial, 0, kOpusHead2ch);  // pre-skip 312
    oggPage(out, 4, granule, kOggSerial, 1, "x");
    return out;
  };
  struct Case {
    const char* name;
    std::string bytes;
    int seconds;
  } cases[] = {
      {"one second", page(48000 + 312), 1},
      {"rounds to the nearest second", page(312 + 48000 + 24000), 2},
      {"short clip counts as one", page(400), 1},
      {"granule all ones", page(~uint64_t(0)), 0},
      {"granule below the pre-skip", page(100), 0},
      {"no OpusHead", std::string("OggS") + std::string(30, '\0'), 0},
      {"OpusHead cut short", "OpusHead\x01\x01", 0},
      {"no OggS page", kOpusHead2ch, 0},
      {"empty", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(oggOpusSeconds(c.bytes), c.seconds);
  }
}

TEST(PlainMP4, KeepsPlainFilesAndRewritesFragmentedOnes) {
  std::string plain = fixture("plain.mp4"), frag = fixture("frag.mp4");
  ASSERT_FALSE(plain.empty());
  ASSERT_FALSE(frag.empty());
  EXPECT_TRUE(plainMP4(plain) == plain);
  // Guards the fixture itself: were it not fragmented, the rewrite below would never be tried.
  ASSERT_TRUE(fragmentedMP4(frag));

  std::string out = plainMP4(frag);
  // A failed rewrite hands the input back, so a differing result is the proof that one took place.
  ASSERT_FALSE(out == frag);
  EXPECT_FALSE(fragmentedMP4(out));
  EXPECT_EQ(out.find("moof"), std::string::npos);
  EXPECT_NE(out.find("mdat"), std::string::npos);
  if (!haveTool("ffprobe")) return;
  TempDir dir;
  writeFile(dir.file("out.mp4"), out);
  // Counting frames makes ffprobe decode the stream, so ten video frames means ten that can be
  // read, not ten that are merely listed.
  auto probe = run("ffprobe -v error -show_entries stream=codec_type,nb_read_frames -count_frames -of csv=p=0 '" +
                   dir.file("out.mp4") + "'");
  EXPECT_EQ(probe.status, 0) << probe.out;
  EXPECT_NE(probe.out.find("video,10"), std::string::npos) << probe.out;
  EXPECT_NE(probe.out.find("audio"), std::string::npos) << probe.out;
  auto play = run("ffmpeg -v error -i '" + dir.file("out.mp4") + "' -f null -");
  EXPECT_EQ(play.status, 0);
  // ffmpeg prints errors only at this level, and run merges standard error into the output, so
  // empty text means the whole file decoded without complaint.
  EXPECT_EQ(play.out, "");
}

// FFmpeg is looked for only when a file needs the rewrite; without it the video
// is kept as recorded and the log says why.
TEST(PlainMP4, WithoutFFmpegKeepsTheFileAndSaysWhy) {
#ifdef QUILLOMAR_FFMPEG_LINKED
  GTEST_SKIP() << "FFmpeg is linked into this build";
#endif
  auto missing = loadAvLibrary({"libavutil-none.so.1", "libavcodec-none.so.1", "libavformat-none.so.1"});
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.message().find("libavutil-none.so.1"), std::string::npos) << missing.message();
  int asked = 0;
  // Stands in for the real loader, counting how often it is asked and passing on the failure
  // obtained above.
  auto library = [&]() -> Result<const AvLibrary*> {
    ++asked;
    return missing.error();
  };

  std::string plain = fixture("plain.mp4"), frag = fixture("frag.mp4");
  EXPECT_TRUE(plainMP4(plain, library) == plain);
  // A plain file must be recognised before the library is asked for, so the count stays at zero.
  EXPECT_EQ(asked, 0);

  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(plainMP4(frag, library) == frag);
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(asked, 1);
  EXPECT_NE(log.find("[media] could not rewrite a fragmented MP4, keeping it as recorded: the video libraries "
                     "could not be loaded: libavutil-none.so.1"),
            std::string::npos)
      << log;
}

TEST(PlainMP4, LoadsTheVersionedLibrariesOfItsHeaders) {
  auto files = avLibraryFiles();
  // The names carry the major versions of the headers compiled against, because FFmpeg's struct
  // layouts may change between major versions.
  EXPECT_EQ(files, (std::vector<std::string>{"libavutil.so." + std::to_string(LIBAVUTIL_VERSION_MAJOR),
                                             "libavcodec.so." + std::to_string(LIBAVCODEC_VERSION_MAJOR),
                                             "libavformat.so." + std::to_string(LIBAVFORMAT_VERSION_MAJOR)}));
  auto av = avLibrary();
  ASSERT_TRUE(av) << av.message();
  EXPECT_NE((*av)->avformat_open_input, nullptr);
  // A second call must yield the same pointer, so the loaded table is shared rather than built
  // anew.
  EXPECT_EQ(avLibrary().value(), *av);
#ifndef QUILLOMAR_FFMPEG_LINKED
  // A library that lacks one of the functions is refused, not half used.
  auto wrong = loadAvLibrary({files[0], files[0], files[0]});
  // All three names point to libavutil, which loads but lacks the codec and format functions, so
  // the failure comes from the function lookup and not from opening a file.
  ASSERT_FALSE(wrong);
  EXPECT_NE(wrong.message().find("has no function"), std::string::npos) << wrong.message();
#endif
}

TEST(PlainMP4, GivesBrokenInputBackUnchanged) {
  std::string frag = fixture("frag.mp4");
  std::string cut = frag.substr(0, frag.size() - 500);
  // The count sits 8 bytes after the start of the name, past the name itself and the version and
  // flags. Replacing four bytes with four keeps every box offset intact.
  std::string hostile = frag;
  // A sample table entry count far past the file.
  if (auto trun = hostile.find("trun"); trun != std::string::npos) hostile.replace(trun + 8, 4, "\x7F\xFF\xFF\xFF");
  struct Case {
    const char* name;
    // Explicit lengths keep the zero bytes of the box sizes. The last literal is split after \x10
    // because the f of ftyp is a hex digit and would be read as part of the escape.
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"not mp4", "hello world, this is text"},
      {"cut off", cut},
      {"only a moof box", std::string("\x00\x00\x00\x08moof", 8)},
      {"ftyp then moof", std::string("\x00\x00\x00\x10" "ftypisom\x00\x00\x00\x00\x00\x00\x00\x08moof", 24)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(plainMP4(c.bytes) == c.bytes);
  }
  // Whatever it makes of this, it must not crash.
  (void)plainMP4(hostile);
  // Either a rewrite or the unchanged input is acceptable here; XOR with a nonzero mask makes sure
  // the chosen byte really changes.
  for (size_t i = 0; i < frag.size(); i += 211) {
    std::string bad = frag;
    bad[i] = char(bad[i] ^ 0x5A);
    (void)plainMP4(bad);
  }
}

}  // namespace
}  // namespace quillomar::media
