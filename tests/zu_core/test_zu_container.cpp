/*
 * Checks the container file format in both directions: saved containers against bytes written by
 * hand, and hand-built records, whole or damaged, against what load accepts. The helpers build a
 * record from its fields, join records into a file, and drain streams into byte vectors, so tests
 * compare plain vectors. RecordingStream stands at the container's outer side and also notes the
 * sizes of the reads and writes asked of it. A load that fails must keep the records before the
 * bad one, and must not ask for more bytes than the file can supply.
 */
#include "zu_core/zu_container.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "support/zu_test_streams.h"
#include "zu_core/zu_encrypted_binary_stream.h"
#include "zu_core/zu_file_binary_stream.h"

namespace {

using zu::Container;
using zutest::RecordingStream;
using zutest::thrown;

using Bytes = std::vector<uint8_t>;

// Container records built by hand, byte by byte, from the file format.
void putLe(Bytes& out, uint64_t v, int n) {
  // Least significant byte first: 257 in 4 bytes gives 1, 1, 0, 0.
  for (int i = 0; i < n; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// Builds one record: a 44-byte header (magic 8, data size 8, value 8, version 4, reserved 16),
// then the key length in 4 bytes, the key and the data. The last two parameters let a test write a
// length that disagrees with the real one. UINT64_MAX there means use the true length, so that
// value itself cannot be put in the size field; the damage table goes up to 2^64-2 instead.
Bytes record(const std::string& key, const Bytes& data, uint64_t value = 0,
             uint64_t magic = 0xb4152f247bc55796ull, uint32_t version = 257,
             uint64_t sizeField = UINT64_MAX, uint64_t keyLengthField = UINT64_MAX) {
  Bytes out;
  putLe(out, magic, 8);
  putLe(out, sizeField == UINT64_MAX ? data.size() : sizeField, 8);
  putLe(out, value, 8);
  putLe(out, version, 4);
  out.insert(out.end(), 16, 0xee);  // reserved: ignored when read
  putLe(out, keyLengthField == UINT64_MAX ? key.size() : keyLengthField, 4);
  out.insert(out.end(), key.begin(), key.end());
  out.insert(out.end(), data.begin(), data.end());
  return out;
}
Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A read shorter than the buffer marks the end. When the length is a multiple of 256, one more
// read returning 0 ends the loop, so an empty stream gives an empty vector.
Bytes readAll(zu::IBinaryStream& s) {
  Bytes out;
  uint8_t buf[256];
  for (;;) {
    const uint32_t n = s.read(buf, sizeof(buf));
    out.insert(out.end(), buf, buf + n);
    if (n < sizeof(buf)) return out;
  }
}

Bytes saved(Container& c) {
  RecordingStream out(zu::STREAM_MODE_OUTPUT);
  c.save(out);
  return out.bytes;
}

// The stream is created even when data is empty, so a record without data still exists under its
// key.
void fill(Container& c, const std::string& key, uint64_t value, const Bytes& data) {
  zu::SharedPtr<zu::MemoryStream> s = c.createStream(key, value);
  if (!data.empty()) s->write(data.data(), static_cast<uint32_t>(data.size()));
}

TEST(Container, SavesTheExactBytesOfOneRecord) {
  Container c;
  fill(c, "net", 0x0102030405060708ull, {'a', 'b', 'c'});
  // The value 0x0102030405060708 has eight different bytes, so a wrong byte order or a truncated
  // field cannot go unnoticed.
  const Bytes expected = {
      0x96, 0x57, 0xc5, 0x7b, 0x24, 0x2f, 0x15, 0xb4,  // magic
      3, 0, 0, 0, 0, 0, 0, 0,                          // data size
      8, 7, 6, 5, 4, 3, 2, 1,                          // record value
      0x01, 0x01, 0, 0,                                // version 257
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // reserved
      3, 0, 0, 0, 'n', 'e', 't',                       // key
      'a', 'b', 'c'};                                  // data
  RecordingStream out(zu::STREAM_MODE_OUTPUT);
  c.save(out);
  EXPECT_EQ(out.bytes, expected);
  // 44 is the fixed part alone, 3 * 8 + 4 + 16; the key length, key and data follow in later
  // writes.
  EXPECT_EQ(out.writes.front(), 44u) << "the header goes out in one write";
}

TEST(Container, SaveAndLoadKeepKeysValuesDataAndOrder) {
  // 3000 bytes take readAll through several rounds of its 256-byte buffer.
  Bytes big(3000);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7);
  Container c;
  fill(c, "classifier", 7, big);
  fill(c, "empty", 0xffffffffffffffffull, {});  // a stream that received no byte
  fill(c, "", 1, {0});                          // an empty key
  fill(c, "tracker", 0x8000000000000001ull, {1, 2, 3, 4, 5});
  const Bytes file = saved(c);

  Container back;
  RecordingStream source(zu::STREAM_MODE_INPUT, file);
  back.load(source);
  // The keys come back in the order the streams were created, not sorted: the empty key stays
  // third.
  EXPECT_EQ(back.keys(), (std::vector<std::string>{"classifier", "empty", "", "tracker"}));
  EXPECT_EQ(readAll(*back.openStream("classifier")), big);
  EXPECT_EQ(back.openStream("empty")->size(), 0u);
  EXPECT_EQ(readAll(*back.openStream("tracker")), (Bytes{1, 2, 3, 4, 5}));
  // Saving again and comparing whole files also covers the record values, which the checks above
  // do not read.
  EXPECT_EQ(saved(back), file) << "values and reserved bytes come back unchanged";
}

TEST(Container, EmptyContainerSurvivesSaveAndLoad) {
  Container c;
  EXPECT_TRUE(saved(c).empty());
  // A source with no bytes is a valid file with no records, not a read error.
  RecordingStream empty(zu::STREAM_MODE_INPUT);
  c.load(empty);
  EXPECT_TRUE(c.keys().empty());
  zu::MemoryStream emptyMemory(zu::STREAM_MODE_INPUT, 0);
  c.load(emptyMemory);
  EXPECT_TRUE(c.keys().empty());
}

TEST(Container, LoadsFromAMemoryStream) {
  const Bytes file = concat({record("a", {1, 2}), record("b", {3})});
  // The input stream is made at its full size and filled through data(), so its read position is
  // still at the start when load begins.
  zu::MemoryStream source(zu::STREAM_MODE_INPUT, static_cast<uint32_t>(file.size()));
  std::memcpy(source.data(), file.data(), file.size());
  Container c;
  c.load(source);
  EXPECT_EQ(c.keys(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(readAll(*c.openStream("b")), (Bytes{3}));
}

TEST(Container, OpenStreamReadsFromTheStartEveryTime) {
  RecordingStream source(zu::STREAM_MODE_INPUT, record("net", {1, 2, 3, 4}));
  // Declared outside the block so that the reference outlives the container.
  zu::SharedPtr<zu::MemoryStream> held;
  {
    Container c;
    c.load(source);
    uint8_t two[2];
    // Moves the read position to 2. The next openStream must start again at byte 0, or readAll
    // would return only {3, 4}.
    ASSERT_EQ(c.openStream("net")->read(two, 2), 2u);
    held = c.openStream("net");
    EXPECT_EQ(readAll(*held), (Bytes{1, 2, 3, 4}));
    // "nets" merely extends the known key "net", so a lookup that compared prefixes would wrongly
    // find it.
    const zu::Exception e = thrown([&] { c.openStream("nets"); });
    EXPECT_EQ(e.code(), zu::ZU_STATUS_INVALID_ARGUMENT);
    EXPECT_STREQ(e.message(), "Container doesn't have stream with requested key.");
  }
  // A stream still held by a caller lives on after the container.
  held->rewind();
  EXPECT_EQ(readAll(*held), (Bytes{1, 2, 3, 4}));
}

TEST(Container, CreateStreamRefusesAKnownKey) {
  Container c;
  fill(c, "a", 1, {9});
  const zu::Exception e = thrown([&] { c.createStream("a", 2); });
  EXPECT_EQ(e.code(), zu::ZU_STATUS_ALREADY);
  EXPECT_STREQ(e.message(), "MemoryStream is already created.");
  EXPECT_EQ(c.keys(), (std::vector<std::string>{"a"}));
  // The list is unchanged, and createStream handed out the stream it keeps: bytes written
  // through openStream later are saved too.
  c.openStream("a")->write("x", 1);
  // The write through openStream lands behind the 9 already there, and the value is the 1 of the
  // first createStream, not the 2 of the refused call.
  Bytes expected = record("a", {9, 'x'}, 1);
  std::fill(expected.begin() + 28, expected.begin() + 44, 0);  // reserved bytes are saved as 0
  EXPECT_EQ(saved(c), expected);
}

TEST(Container, LoadRefusesAnOutputStream) {
  RecordingStream out(zu::STREAM_MODE_OUTPUT);
  Container c;
  const zu::Exception e = thrown([&] { c.load(out); });
  EXPECT_EQ(e.code(), zu::ZU_STATUS_INVALID_OPERATION);
  EXPECT_STREQ(e.message(), "Attached stream is oppened for non reading.");
}

// A table of damaged files: each is loaded into an empty container, which must throw the given
// error and keep exactly the records before the damaged one.
TEST(Container, DamagedFiles) {
  const Bytes good1 = record("first", {10, 20, 30}, 5);
  const Bytes good2 = record("second", Bytes(100, 7), 6);
  const char* kRead = "Error while reading.";
  const char* kVersion = "Incompatible version.";
  const char* kRange = "Size is out of range.";
  struct Case {
    const char* what;
    Bytes file;
    uint32_t code;
    const char* message;
    std::vector<std::string> kept;
  };
  // Short name to keep the table rows on one line.
  const uint32_t R = zu::ZU_STATUS_READ_ERROR;
  const std::vector<std::string> none;
  const std::vector<std::string> one{"first"};
  // Several rows pin the order and the limits of the checks. Version 258 with a size of 2^40 must
  // report the version, so that is tested before the size. A size of 2^32 is out of range, while
  // 2^32-1 passes the range check and fails because the file has no such number of bytes left. Key
  // lengths split the same way: 4096 is out of range, 200 is allowed but runs past the end.
  const Case cases[] = {
      {"bad magic", record("k", {1}, 0, 0xb4152f247bc55797ull), R, kRead, none},
      {"zero header", Bytes(60, 0), R, kRead, none},
      {"version 256", record("k", {1}, 0, 0xb4152f247bc55796ull, 256), R, kVersion, none},
      {"version 258, huge size", record("k", {1}, 0, 0xb4152f247bc55796ull, 258, 1ull << 40), R, kVersion, none},
      {"size 2^32", record("k", {1}, 0, 0xb4152f247bc55796ull, 257, 4294967296ull), R, kRange, none},
      {"size 2^64-2", record("k", {1}, 0, 0xb4152f247bc55796ull, 257, 0xfffffffffffffffeull), R, kRange, none},
      {"size 2^32-1 beyond the end", record("k", {1}, 0, 0xb4152f247bc55796ull, 257, 4294967295ull), R, kRead, none},
      {"size one past the end", record("k", {1, 2}, 0, 0xb4152f247bc55796ull, 257, 3), R, kRead, none},
      {"key length 2^32-1", record("k", {1}, 0, 0xb4152f247bc55796ull, 257, UINT64_MAX, 0xffffffffu), R, kRange, none},
      {"key length 4096", record(std::string(4096, 'k'), {1}), R, kRange, none},
      {"key length beyond the end", record("k", {}, 0, 0xb4152f247bc55796ull, 257, UINT64_MAX, 200), R, kRead, none},
      {"second record bad magic", concat({good1, record("k", {1}, 0, 0x1234)}), R, kRead, one},
      {"second record bad version", concat({good1, record("k", {1}, 0, 0xb4152f247bc55796ull, 1)}), R, kVersion, one},
      {"one trailing byte", concat({good1, Bytes{0x96}}), R, kRead, one},
      {"trailing zeros", concat({good1, Bytes(44, 0)}), R, kRead, one},
      {"duplicate key", concat({good1, record("first", {1})}), zu::ZU_STATUS_ALREADY,
       "Container is already have stream with the same key first.", one},
  };
  for (const Case& c : cases) {
    // The source logs the size of each read request, which the last check in this loop compares
    // with the file length. The floor of 44 there allows for a full header request.
    RecordingStream source(zu::STREAM_MODE_INPUT, c.file);
    Container container;
    const zu::Exception e = thrown([&] { container.load(source); });
    EXPECT_EQ(e.code(), c.code) << c.what;
    EXPECT_STREQ(e.message(), c.message) << c.what;
    // The full text must name load as the function that threw, so the error is raised there and
    // not passed up from a helper.
    EXPECT_NE(std::string(e.fullText()).find("in function load"), std::string::npos) << c.what;
    EXPECT_EQ(container.keys(), c.kept) << c.what;
    // Size fields are checked against the bytes left before anything is read (or allocated)
    // for them: no request asks for more than the file holds.
    for (uint32_t asked : source.reads)
      EXPECT_LE(asked, std::max<size_t>(44, c.file.size())) << c.what;
  }

  // The longest key accepted is 4095 bytes.
  RecordingStream longKey(zu::STREAM_MODE_INPUT, record(std::string(4095, 'k'), {1}));
  Container c;
  EXPECT_NO_THROW(c.load(longKey));
  EXPECT_EQ(c.keys().size(), 1u);
}

TEST(Container, TruncatedAnywhere) {
  const Bytes good1 = record("first", {10, 20, 30}, 5);
  const Bytes file = concat({good1, record("second", Bytes(100, 7), 6)});
  // Starts at 1 because a cut at 0 leaves an empty file, which loads without error.
  for (size_t cut = 1; cut < file.size(); ++cut) {
    RecordingStream source(zu::STREAM_MODE_INPUT, Bytes(file.begin(), file.begin() + cut));
    Container c;
    // The first record is 44 + 4 + 1... bytes long only in its fixed parts; what counts is that a
    // cut on its exact end leaves nothing half read.
    if (cut == good1.size()) {  // a whole first record is a valid file
      EXPECT_NO_THROW(c.load(source));
      EXPECT_EQ(c.keys(), (std::vector<std::string>{"first"}));
      continue;
    }
    const zu::Exception e = thrown([&] { c.load(source); });
    EXPECT_EQ(e.code(), zu::ZU_STATUS_READ_ERROR) << "cut at " << cut;
    EXPECT_STREQ(e.message(), "Error while reading.") << "cut at " << cut;
    // Past the end of the first record only the second is damaged, so one key remains; before it
    // there is none.
    EXPECT_EQ(c.keys().size(), cut > good1.size() ? 1u : 0u) << "cut at " << cut;
  }
}

// The engine's route: an enciphered stream over a file, both for saving and loading.
TEST(Container, ThroughAnEncipheredFile) {
  // mkstemp replaces the X's in place, so name must be a writable array. The descriptor is closed
  // at once because FileStream opens the file by name.
  char name[] = "/tmp/zu_container_XXXXXX";
  const int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  ::close(fd);
  Bytes data(2500);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i ^ (i >> 3));
  {
    Container c;
    fill(c, "classifier", 3, data);
    fill(c, "validation", 4, {1});
    // The file is declared before the enciphered stream that holds its address, so it is destroyed
    // after it.
    zu::FileStream file;
    file.open(name, zu::STREAM_MODE_OUTPUT);
    zu::EncryptedStream out;
    out.attach(&file, zu::modelFileKey());
    c.save(out);
  }
  Container c;
  {
    zu::FileStream file;
    file.open(name, zu::STREAM_MODE_INPUT);
    // The file holds no plain magic.
    uint8_t head[8];
    ASSERT_EQ(file.read(head, 8), 8u);
    EXPECT_NE(std::memcmp(head, "\x96\x57\xc5\x7b\x24\x2f\x15\xb4", 8), 0);
    // Reading head moved the position by 8 bytes; closing and reopening lets load begin at the
    // first byte.
    file.close();
    file.open(name, zu::STREAM_MODE_INPUT);
    zu::EncryptedStream in;
    in.attach(&file, zu::modelFileKey());
    c.load(in);
  }
  // The file can go already: the records read below come from the container's memory.
  std::remove(name);
  EXPECT_EQ(c.keys(), (std::vector<std::string>{"classifier", "validation"}));
  // A network inside is read through a second enciphered stream over its record's stream.
  zu::SharedPtr<zu::MemoryStream> record = c.openStream("classifier");
  zu::EncryptedStream inner;
  inner.attach(record.get(), zu::modelFileKey());
  // The record holds plain data here, so reading it through a second enciphered stream yields data
  // run through the cipher. Applying the cipher once more with the same key, in place, must give
  // the original back, which works because the cipher is its own inverse.
  Bytes plain = readAll(inner);
  ASSERT_EQ(plain.size(), data.size());
  zu::applyModelFileCipher(zu::modelFileKey(), 0, plain.data(), static_cast<uint32_t>(plain.size()), plain.data());
  EXPECT_EQ(plain, data) << "the inner stream deciphers what the record holds";
}

TEST(ContainerStrings, WriteAndReadString) {
  RecordingStream out(zu::STREAM_MODE_OUTPUT);
  zu::writeString(out, "key");
  zu::writeString(out, "");
  // A string is a 4-byte little-endian length and its bytes with no terminator, so the empty one
  // is four zero bytes.
  EXPECT_EQ(out.bytes, (Bytes{3, 0, 0, 0, 'k', 'e', 'y', 0, 0, 0, 0}));
  RecordingStream in(zu::STREAM_MODE_INPUT, out.bytes);
  std::string a = "x", b = "y";
  zu::readString(in, a);
  zu::readString(in, b);
  EXPECT_EQ(a, "key");
  EXPECT_EQ(b, "");
  // Both strings are used up, so this third read finds no length field.
  const zu::Exception e = thrown([&] { zu::readString(in, a); });
  EXPECT_EQ(e.code(), zu::ZU_STATUS_READ_ERROR);
  EXPECT_STREQ(e.message(), "Error while reading.");
  EXPECT_EQ(a, "key") << "a failed read leaves the text";
  // All five characters are present; the refusal comes from the limit of 4 passed to readString,
  // not from missing bytes.
  RecordingStream longer(zu::STREAM_MODE_INPUT, {5, 0, 0, 0, 'a', 'b', 'c', 'd', 'e'});
  EXPECT_STREQ(thrown([&] { zu::readString(longer, a, 4); }).message(), "Size is out of range.");
}

}  // namespace
