/*
 * Exercises a stream that enciphers or deciphers whatever passes through it on the way to another
 * stream it is attached to. Recording streams stand at the far end, so the tests can see both the
 * bytes and the size of each request that reaches them. The helpers produce plain text and its
 * enciphered form, which the tests then read back in other piece sizes, compare under another key,
 * or check against the free cipher function. The cipher depends on the position in the stream, so
 * a reader has to start where the writer started, at offset 0. Attached streams are declared
 * before the scope of the enciphering stream, whose destructor closes them.
 */
#include "zu_core/zu_encrypted_binary_stream.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <numeric>
#include <vector>

#include "zu_core/zu_file_binary_stream.h"
#include "support/zu_test_streams.h"

namespace {

using zu::EncryptedStream;
using zutest::RecordingStream;
using zutest::thrown;

constexpr uint32_t kKey = 0x12345678u;

// Byte 0 is 7 and byte 1 is 138. The product alone would repeat every 256 bytes, so i >> 8 is
// mixed in: byte 256 becomes 7 ^ 1 = 6 and byte 1024 becomes 7 ^ 4 = 3. A chunk that is swapped or
// read twice therefore shows up in a comparison.
std::vector<uint8_t> pattern(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>((i * 131u + 7u) ^ (i >> 8));
  return v;
}

// Enciphers bytes through a stream, handing them over in pieces of the given size.
std::vector<uint8_t> encipher(const std::vector<uint8_t>& plain, uint32_t key, size_t piece) {
  // The piece size must be above zero, or the loop below would not advance. With 5000 bytes and
  // pieces of 1500 the writes are 1500, 1500, 1500 and 500. The sink is declared outside the inner
  // scope because the stream closes it when it is destroyed.
  RecordingStream sink(zu::STREAM_MODE_OUTPUT);
  {
    EncryptedStream s;
    s.attach(&sink, key);
    for (size_t off = 0; off < plain.size(); off += piece)
      s.write(plain.data() + off, static_cast<uint32_t>(std::min(piece, plain.size() - off)));
  }
  return sink.bytes;
}

// One write of 3000 bytes must reach the sink as 1024 + 1024 + 952, and one read of 3000 must ask
// the source for the same three sizes.
TEST(EncryptedStream, WritesInChunksOf1024InOrder) {
  const std::vector<uint8_t> plain = pattern(3000);
  RecordingStream sink(zu::STREAM_MODE_OUTPUT);
  EncryptedStream s;
  s.attach(&sink, kKey);
  s.write(plain.data(), 3000);
  EXPECT_EQ(sink.writes, (std::vector<uint32_t>{1024, 1024, 952}));
  ASSERT_EQ(sink.bytes.size(), 3000u);
  // The chunks hold the enciphered bytes of the plain text in order: reading them back through
  // a second stream gives the plain text.
  RecordingStream source(zu::STREAM_MODE_INPUT, sink.bytes);
  // A second stream is needed here: the first has already moved its cipher position to 3000, while
  // the bytes to decipher begin at 0.
  EncryptedStream r;
  r.attach(&source, kKey);
  std::vector<uint8_t> back(3000);
  EXPECT_EQ(r.read(back.data(), 3000), 3000u);
  EXPECT_EQ(back, plain);
  EXPECT_EQ(source.reads, (std::vector<uint32_t>{1024, 1024, 952}));
}

// The source holds 1500 bytes, so the first request gets 1024 and the second gets 476 of the 1024
// it asked for. That short answer ends the read, and the remaining part of the 3000 is not
// requested, which is why only two reads are recorded.
TEST(EncryptedStream, ReadStopsAtFirstShortChunk) {
  RecordingStream source(zu::STREAM_MODE_INPUT, pattern(1500));
  EncryptedStream r;
  r.attach(&source, kKey);
  std::vector<uint8_t> buf(3000);
  EXPECT_EQ(r.read(buf.data(), 3000), 1500u);
  EXPECT_EQ(source.reads, (std::vector<uint32_t>{1024, 1024}));
  // Once the source is used up, a further read reports 0 bytes instead of throwing.
  EXPECT_EQ(r.read(buf.data(), 10), 0u);
  EXPECT_TRUE(r.eof());
  EXPECT_TRUE(r.peek());
}

TEST(EncryptedStream, RoundTripWhateverTheReadAndWriteSizes) {
  const std::vector<uint8_t> plain = pattern(5000);
  struct Case { size_t writePiece; size_t readPiece; };
  // Sizes 1, 7 and 1023 make calls begin in the middle of an 8-byte keystream block, while 1500
  // and 5000 make a single call span several 1024-byte chunks. Pairing 1024 with 1023 moves the
  // read boundary back by one byte against the write boundary on each call.
  const Case cases[] = {{5000, 1}, {5000, 7}, {5000, 1500}, {7, 1500}, {1, 7}, {1500, 1}, {1024, 1023}};
  for (const Case& c : cases) {
    RecordingStream source(zu::STREAM_MODE_INPUT, encipher(plain, kKey, c.writePiece));
    EncryptedStream r;
    r.attach(&source, kKey);
    std::vector<uint8_t> back;
    std::vector<uint8_t> piece(c.readPiece);
    for (;;) {
      const uint32_t n = r.read(piece.data(), static_cast<uint32_t>(piece.size()));
      back.insert(back.end(), piece.begin(), piece.begin() + n);
      // A read shorter than the piece marks the end. Where the total is a multiple of the piece,
      // as with pieces of 1, the end comes as one more read that returns 0 and adds nothing to the
      // result.
      if (n < piece.size()) break;
    }
    EXPECT_EQ(back, plain) << "written in " << c.writePiece << ", read in " << c.readPiece;
  }
}

TEST(EncryptedStream, CipherTextDependsOnKeyAndOffsetOnly) {
  const std::vector<uint8_t> plain = pattern(4096);
  const std::vector<uint8_t> whole = encipher(plain, kKey, 4096);
  // Writing byte by byte gives the same result only if the stream carries its cipher position from
  // one call to the next.
  EXPECT_EQ(encipher(plain, kKey, 1), whole);
  EXPECT_EQ(encipher(plain, kKey, 1000), whole);
  EXPECT_NE(whole, plain);
  const std::vector<uint8_t> other = encipher(plain, kKey + 1, 4096);
  size_t same = 0;
  // Two unrelated byte sequences agree at about one position in 256, so about 16 of 4096. The
  // limit of 64 leaves room for chance and still catches keys whose keystreams are related.
  for (size_t i = 0; i < plain.size(); ++i) same += other[i] == whole[i];
  EXPECT_LT(same, 64u) << "keys 1 apart share most cipher bytes";
  // The keystream of a run of zeros does not repeat with the chunk size.
  const std::vector<uint8_t> zeros = encipher(std::vector<uint8_t>(2048, 0), kKey, 2048);
  // Enciphering zeros yields the keystream itself, because the cipher combines by XOR. Equal
  // halves would mean that the keystream starts over with each 1024-byte chunk.
  EXPECT_FALSE(std::equal(zeros.begin(), zeros.begin() + 1024, zeros.begin() + 1024));
  // The free function is the same cipher, started at any offset.
  std::vector<uint8_t> tail(plain.begin() + 1001, plain.end());
  // Input and output are the same buffer, so this also checks working in place. Offset 1001 is 125
  // * 8 + 1, so the run starts at the second byte of a block.
  zu::applyModelFileCipher(kKey, 1001, tail.data(), static_cast<uint32_t>(tail.size()), tail.data());
  EXPECT_TRUE(std::equal(tail.begin(), tail.end(), whole.begin() + 1001));
}

// Model files written before stay readable: the keystream is pinned by its formula, written
// out here byte by byte (byte n of the 8-byte block b is byte n of the splitmix64 finaliser of
// the key's seed plus b times the golden-ratio step), for every start inside a block and
// lengths that end inside, at and past block ends.
TEST(EncryptedStream, KeystreamFollowsItsFormulaAtEveryOffset) {
  auto mix = [](uint64_t x) {
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9ull;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebull;
    return x ^ (x >> 31);
  };
  auto referenceByte = [&](uint32_t key, uint64_t at) {
    const uint64_t seed = mix(0x3c6ef372fe94f82bull ^ key);
    const uint64_t ks = mix(seed + (at >> 3) * 0x9e3779b97f4a7c15ull);
    // Offset 13 lies in block 1 at byte 5, so the block value is shifted right by 40 bits.
    // Shifting takes the lowest byte first whatever the byte order of the machine.
    return static_cast<uint8_t>(ks >> (8 * (at & 7)));
  };
  const std::vector<uint8_t> plain = pattern(64);
  for (uint32_t key : {0u, kKey, 0xFFFFFFFFu}) {
    // The last offset does not fit in 32 bits: cut to 32 bits it would become 6 and select block
    // 0, giving other keystream bytes.
    for (uint64_t offset : {0ull, 1ull, 3ull, 7ull, 8ull, 13ull, 4096ull + 5, (1ull << 33) + 6}) {
      // Offset 7 with count 9 takes one byte of block 0 and all eight of block 1. With count 0 no
      // byte is compared, so that case only requires the call to return.
      for (uint32_t count : {0u, 1u, 2u, 5u, 8u, 9u, 16u, 23u, 64u}) {
        std::vector<uint8_t> out(count);
        zu::applyModelFileCipher(key, offset, plain.data(), count, out.data());
        for (uint32_t i = 0; i < count; ++i)
          ASSERT_EQ(out[i], static_cast<uint8_t>(plain[i] ^ referenceByte(key, offset + i)))
              << "key " << key << " offset " << offset << " count " << count << " byte " << i;
      }
    }
  }
}

TEST(EncryptedStream, ModelFileKeyIsOneProcessWideSetting) {
  const uint32_t original = zu::modelFileKey();
  zu::setModelFileKey(0xdeadbeefu);
  EXPECT_EQ(zu::modelFileKey(), 0xdeadbeefu);
  // The key is shared by the whole process, so it is put back; otherwise tests that run later
  // would see the changed value.
  zu::setModelFileKey(original);
  EXPECT_EQ(zu::modelFileKey(), original);
}

TEST(EncryptedStream, ForwardsToAttachedStreamAndClosesItOnDestruction) {
  RecordingStream source(zu::STREAM_MODE_INPUT, pattern(2));
  {
    EncryptedStream r;
    r.attach(&source, kKey);
    EXPECT_EQ(r.mode(), zu::STREAM_MODE_INPUT);
    EXPECT_FALSE(r.eof());
    EXPECT_FALSE(r.peek());
    EXPECT_EQ(r.available(), 2u);
    // The count is still 0 while the stream is attached, so the single close seen after the scope
    // comes from the destructor.
    EXPECT_EQ(source.closes, 0);
  }
  EXPECT_EQ(source.closes, 1);

  char name[] = "/tmp/zu_enc_stream_XXXXXX";
  const int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  ::close(fd);
  zu::FileStream file;
  file.open(name, zu::STREAM_MODE_INPUT);
  {
    EncryptedStream r;
    r.attach(&file, kKey);
  }
  // A file stream that is not open throws from mode(), which shows here that the destructor closed
  // a real file and not just a recording stream.
  EXPECT_EQ(thrown([&] { file.mode(); }).code(), zu::ZU_STATUS_UNINITIALIZED);
  std::remove(name);
}

TEST(EncryptedStream, RefusedCalls) {
  RecordingStream input(zu::STREAM_MODE_INPUT, pattern(8));
  RecordingStream output(zu::STREAM_MODE_OUTPUT);
  // This stream has to stay unattached through the whole table. The rows that attach it to null or
  // to itself are refused, so they leave it as it was.
  EncryptedStream detached;
  EncryptedStream reader;
  reader.attach(&input, kKey);
  EncryptedStream writer;
  writer.attach(&output, kKey);
  uint8_t buf[8];
  const char* kNotAttached = "EncryptedStream is not attached to any stream.";
  struct Case {
    const char* what;
    std::function<void()> call;
    uint32_t code;
    const char* message;
  };
  const Case cases[] = {
      {"mode", [&] { detached.mode(); }, zu::ZU_STATUS_UNINITIALIZED, kNotAttached},
      {"read", [&] { detached.read(buf, 1); }, zu::ZU_STATUS_UNINITIALIZED, kNotAttached},
      {"write", [&] { detached.write(buf, 1); }, zu::ZU_STATUS_UNINITIALIZED, kNotAttached},
      {"close", [&] { detached.close(); }, zu::ZU_STATUS_UNINITIALIZED, kNotAttached},
      {"eof", [&] { detached.eof(); }, zu::ZU_STATUS_UNINITIALIZED, kNotAttached},
      {"peek", [&] { detached.peek(); }, zu::ZU_STATUS_UNINITIALIZED, kNotAttached},
      {"attach twice", [&] { reader.attach(&output, kKey); }, zu::ZU_STATUS_ALREADY, "EncryptedStream has already attached."},
      {"attach null", [&] { detached.attach(nullptr, kKey); }, zu::ZU_STATUS_NULL, "Null pointer of p_stream."},
      {"attach self", [&] { detached.attach(&detached, kKey); }, zu::ZU_STATUS_INVALID_ARGUMENT, "Can't attach to self."},
      {"read output", [&] { writer.read(buf, 1); }, zu::ZU_STATUS_INVALID_OPERATION, "Attached stream is oppened for non reading."},
      {"write input", [&] { reader.write(buf, 1); }, zu::ZU_STATUS_INVALID_OPERATION, "Attached stream is oppened for non writing."},
      {"read null", [&] { reader.read(nullptr, 1); }, zu::ZU_STATUS_NULL, "Null pointer of p_data."},
      {"write null", [&] { writer.write(nullptr, 1); }, zu::ZU_STATUS_NULL, "Null pointer of p_data."},
  };
  for (const Case& c : cases) {
    const zu::Exception e = thrown(c.call);
    EXPECT_EQ(e.code(), c.code) << c.what;
    EXPECT_STREQ(e.message(), c.message) << c.what;
  }
  // The refusals happen before anything is forwarded, so neither recording stream has seen a
  // request.
  EXPECT_TRUE(input.reads.empty());
  EXPECT_TRUE(output.writes.empty());
  // The key never shows in an error text.
  const zu::Exception e = thrown([&] { reader.attach(&output, kKey); });
  EXPECT_EQ(std::string(e.fullText()).find("12345678"), std::string::npos);
}

}  // namespace
