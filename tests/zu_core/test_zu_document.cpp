/*
 * Checks the document model from construction to failure: a tree is written through builders into
 * one growing arena, then read back through views. Builders and views exclude each other, so most
 * tests close a scope around their builders before asking for the root, and a builder or view that
 * outlives its scope makes the next step throw. Byte counts in the expectations follow from the
 * arena layout: 256 bytes of name cache, then 28 bytes per record, with names and texts padded to
 * four bytes. The error tests run tables of failing calls and compare status, function name and
 * message, then look at what the refused calls left in the document.
 */
#include "zu_core/zu_document.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>

#include "zu_core/zu_exception.h"

namespace {

using zu::Builder;
using zu::Document;
using zu::Value;

// Runs f and hands back the zu::Exception it throws (a failure is recorded when it throws none).
zu::Exception thrownBy(const std::function<void()>& f) {
  // Only zu::Exception is caught here; another exception type passes through and fails the calling
  // test.
  try {
    f();
  } catch (const zu::Exception& e) {
    // The exception is returned by value, so callers can still read its code and message after the
    // handler has ended.
    return e;
  }
  // The failure is recorded without stopping, so the caller goes on with a default exception and
  // its own checks still run.
  ADD_FAILURE() << "no zu::Exception thrown";
  return zu::Exception();
}

// Renders a value tree as text, independently of the JSON writer: names, types and payloads.
std::string dump(const Value& v) {
  // Each child is followed by a comma, the last one too: an array holding the integer 1 gives
  // "[i1,]", and a member x = 4 gives "x=i4".
  std::string s;
  if (v.name()) s += std::string(v.name()) + "=";
  switch (v.type()) {
    case zu::VALUE_NULL: s += "null"; break;
    case zu::VALUE_INTEGER: s += "i" + std::to_string(v.asInteger()); break;
    // std::to_string prints six decimals, so 0.25 becomes "f0.250000" and doubles that differ
    // further down give the same text.
    case zu::VALUE_FLOATING: s += "f" + std::to_string(v.asFloating()); break;
    case zu::VALUE_BOOLEAN: s += v.asBoolean() ? "true" : "false"; break;
    // The length comes from count() and not from the first zero byte, so a string built in place
    // with spare room would show its trailing zeros as well.
    case zu::VALUE_STRING: s += "'" + std::string(v.asString(), v.count()) + "'"; break;
    case zu::VALUE_OBJECT:
    case zu::VALUE_ARRAY: {
      s += v.type() == zu::VALUE_OBJECT ? "{" : "[";
      // The walk ends at the uninitialized view that follows the last child. It recurses once per
      // nesting level, which is why the test with 100000 levels does not use this function.
      for (Value c = v.firstValue(); c.isInitialized(); c = c.nextValue()) s += dump(c) + ",";
      s += v.type() == zu::VALUE_OBJECT ? "}" : "]";
      break;
    }
    default: s += "?"; break;
  }
  return s;
}

// A three-level object with empty containers, duplicate names and every scalar type.
void buildSample(Document& doc) {
  // The builders are locals, so they are all gone when the function returns and the caller may
  // read, copy or rebuild the document at once.
  Builder root = doc.build(zu::VALUE_OBJECT);
  root.addInteger("id", 7);
  // The last argument is the longest text accepted, not its length, so 100 is merely roomy for
  // these twelve characters.
  root.addString("type", "iCounterLine", 100);
  Builder value = root.addObject("value");
  value.addBoolean("m_i_enable", 1);
  value.addFloating("m_f_x", 0.25);
  Builder points = value.addArray("points");
  // Array items must have no name, hence the null pointers here, whereas object members must have
  // one.
  Builder p0 = points.addObject(nullptr);
  p0.addInteger("x", -3);
  p0.addInteger("x", 4);
  points.addArray(nullptr);
  points.addNull(nullptr);
  value.addObject("empty");
  // The root is extended again after its nested containers were filled, so the records of one
  // container need not lie next to each other in the arena.
  root.addArray("tail");
}

TEST(ValueTypeName, NamesEveryTypeAndUnknownBeyond) {
  // The table runs over the seven known types 0 to 6, then takes the first value past them and the
  // largest 32-bit value, which both fall back to the unknown text.
  const struct {
    uint32_t type;
    const char* name;
  } cases[] = {{0, "VALUE_NULL"},    {1, "VALUE_OBJECT"},   {2, "VALUE_ARRAY"},
               {3, "VALUE_INTEGER"}, {4, "VALUE_FLOATING"}, {5, "VALUE_BOOLEAN"},
               {6, "VALUE_STRING"},  {7, "UNKNOWN ValueType"}, {0xFFFFFFFFu, "UNKNOWN ValueType"}};
  for (const auto& c : cases) EXPECT_STREQ(zu::valueTypeName(c.type), c.name) << c.type;
}

TEST(Crc32c, MatchesTheCastagnoliCheckValueWithoutFinalInversion) {
  // The standard check value of CRC-32C over "123456789" is 0xE3069283 after the final
  // inversion, which this checksum leaves out.
  EXPECT_EQ(zu::impl::crc32c("123456789", 9), ~0xE3069283u);
  // With no bytes to process the result is the default starting value, all ones.
  EXPECT_EQ(zu::impl::crc32c("", 0), 0xFFFFFFFFu);
  // Null data hands the given seed back unchanged, even with a length of 5.
  EXPECT_EQ(zu::impl::crc32c(nullptr, 5, 0x1234u), 0x1234u);
  // Split input continues the same checksum.
  EXPECT_EQ(zu::impl::crc32c("6789", 4, zu::impl::crc32c("12345", 5)), ~0xE3069283u);
}

TEST(Document, EmptyArrayRoot) {
  Document doc;
  doc.build(zu::VALUE_ARRAY);
  // 256 bytes of name cache plus the 28-byte root record; an empty container takes no further
  // room.
  EXPECT_EQ(doc.usedBytes(), 284u);
  Value root = doc.root();
  EXPECT_EQ(root.type(), uint32_t(zu::VALUE_ARRAY));
  EXPECT_EQ(root.count(), 0u);
  EXPECT_EQ(root.name(), nullptr);
  // Walking past the end gives an uninitialized view and does not throw, which is what lets the
  // loops in these tests stop on isInitialized().
  EXPECT_FALSE(root.firstValue().isInitialized());
  EXPECT_FALSE(root.nextValue().isInitialized());
}

TEST(Document, DuplicateNamesKeepOrderAndLookupFindsTheFirst) {
  Document doc;
  {
    Builder b = doc.build(zu::VALUE_OBJECT);
    b.addInteger("a", 1);
    b.addInteger("b", 2);
    b.addInteger("a", 3);
  }
  Value root = doc.root();
  EXPECT_EQ(root.count(), 3u);
  EXPECT_EQ(root.getValue("a").asInteger(), 1);
  EXPECT_EQ(root.getValue("b", zu::VALUE_INTEGER).asInteger(), 2);
  EXPECT_TRUE(root.hasValue("b"));
  EXPECT_FALSE(root.hasValue("c"));
  // This form of the lookup reports a missing name through its result and leaves the output
  // uninitialized, while the form that returns a Value throws for the same name.
  Value out;
  EXPECT_FALSE(root.getValue("c", out));
  EXPECT_FALSE(out.isInitialized());
  EXPECT_TRUE(root.getValue("a", out));
  EXPECT_EQ(out.asInteger(), 1);
  // The walk sees both records named "a" in the order they were added, so a lookup by name can
  // reach the first one alone but iteration reaches the two of them.
  std::string walk;
  for (Value v = root.firstValue(); v.isInitialized(); v = v.nextValue())
    walk += std::string(v.name()) + std::to_string(v.asInteger());
  EXPECT_EQ(walk, "a1b2a3");
}

TEST(Document, ScalarPayloadsAtTheirEdges) {
  Document doc;
  {
    Builder b = doc.build(zu::VALUE_ARRAY);
    b.addInteger(nullptr, std::numeric_limits<int64_t>::min());
    b.addInteger(nullptr, std::numeric_limits<int64_t>::max());
    b.addFloating(nullptr, -0.0);
    // 5e-324 is the smallest positive double, a subnormal, so it would turn into zero if the
    // payload were narrowed on its way through the record.
    b.addFloating(nullptr, 5e-324);
    b.addBoolean(nullptr, 0);
    b.addBoolean(nullptr, 7);
    b.addNull(nullptr);
    // The limit of 3 covers the 'y' behind the zero byte, so the expected count of 1 shows that
    // the text ends at the zero and not at the limit.
    const char withNul[] = {'x', 0, 'y', 0};
    b.addString(nullptr, withNul, 3);
    b.addString(nullptr, "", 0);
  }
  Value v = doc.root().firstValue();
  EXPECT_EQ(v.asInteger(), std::numeric_limits<int64_t>::min());
  // The lowest 64-bit integer is -2^63, a power of two, so its conversion to double is exact and
  // can be compared with equality.
  EXPECT_EQ(v.asFloating(), -9223372036854775808.0);  // integers read as doubles
  v = v.nextValue();
  EXPECT_EQ(v.asInteger(), std::numeric_limits<int64_t>::max());
  v = v.nextValue();
  EXPECT_EQ(v.type(), uint32_t(zu::VALUE_FLOATING));
  EXPECT_EQ(v.asFloating(), 0.0);
  // -0.0 compares equal to 0.0, so the line above cannot tell them apart; the sign bit shows that
  // the payload was kept bit for bit.
  EXPECT_TRUE(std::signbit(v.asFloating()));
  v = v.nextValue();
  EXPECT_EQ(v.asFloating(), 5e-324);
  v = v.nextValue();
  EXPECT_FALSE(v.asBoolean());
  v = v.nextValue();
  // The argument 7 reads back as true, so any nonzero input would do for this check, not just 1.
  EXPECT_TRUE(v.asBoolean());
  v = v.nextValue();
  EXPECT_EQ(v.type(), uint32_t(zu::VALUE_NULL));
  // A stored null is still a real record: its view is initialized, unlike the view past the end of
  // the array.
  EXPECT_TRUE(v.isInitialized());
  v = v.nextValue();
  EXPECT_STREQ(v.asString(), "x");  // stored up to the first zero byte
  EXPECT_EQ(v.count(), 1u);
  v = v.nextValue();
  EXPECT_STREQ(v.asString(), "");
  EXPECT_EQ(v.count(), 0u);
  EXPECT_FALSE(v.nextValue().isInitialized());
}

TEST(Document, StringLengthLimit) {
  Document doc;
  {
    Builder b = doc.build(zu::VALUE_ARRAY);
    // The limit is inclusive: three characters pass with a limit of 3, while "abcd" with the same
    // limit is refused in the error tests below.
    b.addString(nullptr, "abc", 3);
    // The largest limit must not overflow when room for the terminator is considered, and the text
    // is still measured by its own zero byte.
    b.addString(nullptr, "abcdef", 0xFFFFFFFFu);
  }
  Value v = doc.root().firstValue();
  EXPECT_STREQ(v.asString(), "abc");
  EXPECT_EQ(v.count(), 3u);
  EXPECT_STREQ(v.nextValue().asString(), "abcdef");
}

TEST(Document, NameLengthLimitAndLookup) {
  // 4095 bytes is the longest name accepted, for adding and for lookup alike; the error tests use
  // 4096 to see both refuse it.
  const std::string longest(4095, 'n');
  Document doc;
  {
    Builder b = doc.build(zu::VALUE_OBJECT);
    b.addInteger(longest.c_str(), 5);
  }
  Value root = doc.root();
  EXPECT_EQ(root.getValue(longest.c_str()).asInteger(), 5);
  EXPECT_EQ(std::strlen(root.firstValue().name()), 4095u);
}

TEST(Document, NameCacheHoldsTheFirst32DistinctNames) {
  Document doc;
  std::vector<std::string> names;
  // Names run from "name0" to "name32", one more than the cache holds, so the last one finds the
  // cache full.
  for (int i = 0; i < 33; ++i) names.push_back("name" + std::to_string(i));
  {
    Builder b = doc.build(zu::VALUE_OBJECT);
    for (const std::string& n : names) b.addInteger(n.c_str(), 1);
    EXPECT_EQ(doc.nameCacheCount(), 32u);
    // A cached name costs only its record when used again.
    uint32_t before = doc.usedBytes();
    // Reusing a name adds a second record with that name rather than replacing the first, so
    // exactly one record of 28 bytes is added.
    b.addInteger("name0", 2);
    EXPECT_EQ(doc.usedBytes() - before, 28u);
    before = doc.usedBytes();
    b.addInteger("name31", 2);
    EXPECT_EQ(doc.usedBytes() - before, 28u);
    // The 33rd name is stored again with every use: record plus "name32" and its zero (8).
    before = doc.usedBytes();
    // "name32" with its zero takes 7 bytes, padded to 8, and comes on top of the 28-byte record.
    b.addInteger("name32", 2);
    EXPECT_EQ(doc.usedBytes() - before, 28u + 8u);
    EXPECT_EQ(doc.nameCacheCount(), 32u);
  }
  Value root = doc.root();
  Value first = root.firstValue();                   // name0 = 1
  Value cached = root.getValue("name31");            // first use
  Value uncached = root.getValue("name32");          // first use
  const char* name0Again = nullptr;
  const char* name31Again = nullptr;
  const char* name32Again = nullptr;
  int index = 0;
  for (Value v = root.firstValue(); v.isInitialized(); v = v.nextValue(), ++index) {
    // The first 33 records have indexes 0 to 32, so the three repeated adds sit at 33, 34 and 35
    // in the order they were made.
    if (index == 33) name0Again = v.name();
    if (index == 34) name31Again = v.name();
    if (index == 35) name32Again = v.name();
  }
  // Pointers are compared here, not texts: equal addresses prove that both records refer to the
  // same stored name. For the uncached name the addresses must differ although the text is the
  // same.
  EXPECT_EQ(name0Again, first.name());  // one stored text
  EXPECT_EQ(name31Again, cached.name());
  EXPECT_NE(name32Again, uncached.name());
  EXPECT_STREQ(name32Again, "name32");
}

TEST(Document, NamesWithTheSameHashStayApart) {
  // "Aa" and "BB" share the 31-based hash (65 * 31 + 97 == 66 * 31 + 66).
  Document doc;
  {
    Builder b = doc.build(zu::VALUE_OBJECT);
    b.addInteger("Aa", 1);
    b.addInteger("BB", 2);
    b.addInteger("Aa", 3);
  }
  // Two entries after three adds: the second "Aa" reused its own entry, and "BB" got one of its
  // own despite the equal hash. Matching on the hash alone would have merged them.
  EXPECT_EQ(doc.nameCacheCount(), 2u);
  Value root = doc.root();
  EXPECT_EQ(root.getValue("BB").asInteger(), 2);
  EXPECT_EQ(root.getValue("Aa").asInteger(), 1);
}

TEST(Document, InPlaceStringLocksTheDocumentUntilCompleted) {
  Document doc;
  {
    Builder b = doc.build(zu::VALUE_OBJECT);
    // This builder is opened before the lock is taken, so the refused add below goes through a
    // builder other than the one that is editing.
    Builder inner = b.addObject("inner");
    char* room = b.startString("s", 8);
    // Nine bytes are checked for a length of 8, because the room includes the terminator. Since it
    // starts zeroed, text shorter than the room is already terminated.
    for (int i = 0; i < 9; ++i) EXPECT_EQ(room[i], 0) << i;
    // Every add to the document is refused while the string is open, through any builder.
    const zu::Exception e = thrownBy([&] { inner.addInteger("x", 1); });
    EXPECT_EQ(e.code(), uint32_t(zu::ZU_STATUS_OPERATION_ERROR));
    EXPECT_STREQ(e.message(),
                 "Document is currently locked by startString(...). Call completeString() to "
                 "complete in-place string construction and unlock the document.");
    room[0] = 'a';
    room[1] = 'b';
    b.completeString();
    b.addInteger("after", 1);
  }
  Value s = doc.root().getValue("s", zu::VALUE_STRING);
  EXPECT_STREQ(s.asString(), "ab");
  // The count stays at the 8 bytes asked for and is not cut to the two characters written, so
  // strlen and count() can differ for strings built in place.
  EXPECT_EQ(s.count(), 8u);
}

TEST(Document, DestroyingOrRebindingTheEditingBuilderUnlocks) {
  Document doc;
  {
    Builder root = doc.build(zu::VALUE_OBJECT);
    {
      Builder editing = root.addObject("o");
      // completeString() is left out on purpose, so that the end of this scope is what has to
      // release the lock.
      editing.startString("s", 4)[0] = 'x';
      EXPECT_EQ(thrownBy([&] { root.addInteger("locked", 0); }).code(),
                uint32_t(zu::ZU_STATUS_OPERATION_ERROR));
    }
    EXPECT_NO_THROW(root.addInteger("a", 1));  // unlocked by the destructor
    Builder editing = root.addObject("p");
    // The same unfinished state as above, this time ended by rebinding the builder while it is
    // still alive.
    editing.startString("t", 4)[0] = 'y';
    EXPECT_EQ(thrownBy([&] { root.addInteger("locked", 0); }).code(),
              uint32_t(zu::ZU_STATUS_OPERATION_ERROR));
    editing = root;  // assignment releases the old binding and its lock
    EXPECT_NO_THROW(editing.addInteger("b", 2));
  }
  const Value r = doc.root();
  EXPECT_EQ(r.getValue("a").asInteger(), 1);
  EXPECT_EQ(r.getValue("b").asInteger(), 2);
  EXPECT_STREQ(r.getValue("o").getValue("s", zu::VALUE_STRING).asString(), "x");
  EXPECT_STREQ(r.getValue("p").getValue("t", zu::VALUE_STRING).asString(), "y");
  EXPECT_FALSE(r.hasValue("locked"));  // the refused adds left nothing
  // The four members are "o", "a", "p" and "b"; the two adds tried under the lock are not among
  // them.
  EXPECT_EQ(r.count(), 4u);
}

// The document counts its live builders and values through copies and assignments: it cannot
// be read while one builder is left, nor rebuilt while one value is left, and is free again
// once the last one goes.
TEST(Document, BuilderCopiesAndValueCopiesKeepTheCountsRight) {
  Document doc;
  {
    Builder a = doc.build(zu::VALUE_OBJECT);
    Builder b = a;
    Builder c = a.addArray("arr");
    // c leaves the array and is bound to the root, so the add two lines below lands in the root
    // object, where the lookup of "x" later finds it.
    c = b;
    b = c;
    c.addInteger("x", 1);
    Builder last = c;
    {
      Builder gone = last;
    }
  }
  {
    Value r = doc.root();
    EXPECT_EQ(r.getValue("x").asInteger(), 1);
    EXPECT_EQ(r.getValue("arr").type(), uint32_t(zu::VALUE_ARRAY));
    Value x = r.getValue("x");
    Value copy = x;
    // Rebinding a view must release one reference and take another, and assigning an empty view
    // must only release. An error in either would leave the count off and make the rebuild further
    // down throw, or let the one just below succeed.
    x = r;
    copy = Value();
    Value self = r;
    self = self;
    EXPECT_EQ(self.getValue("x").asInteger(), 1);
    thrownBy([&] { doc.build(zu::VALUE_ARRAY); });  // values are alive
  }
  // Every view is gone, so the document can be rebuilt, and read once its builder is gone.
  {
    Builder again = doc.build(zu::VALUE_ARRAY);
    Builder copy = again;
    again.addInteger(nullptr, 5);
    thrownBy([&] { doc.root(); });  // builders are alive
  }
  // The document can be read here because both builders ended with the scope above; one count left
  // over would make root() throw.
  EXPECT_EQ(doc.root().firstValue().asInteger(), 5);
}

TEST(Document, ArenaGrowthKeepsEveryRecord) {
  Document doc;
  // The integer records alone need 20000 * 28 = 560000 bytes, so the arena has to grow while both
  // builders are in use.
  const int n = 20000;
  {
    Builder b = doc.build(zu::VALUE_OBJECT);
    Builder arr = b.addArray("numbers");
    for (int i = 0; i < n; ++i) {
      arr.addInteger(nullptr, i * 3);
      // This adds 200 named members, "k0" to "k19900", between the array items, so the two
      // containers' records are interleaved and their links must hold across each growth.
      if (i % 100 == 0) b.addString(("k" + std::to_string(i)).c_str(), "text", 4);
    }
  }
  Value root = doc.root();
  Value arr = root.getValue("numbers", zu::VALUE_ARRAY);
  EXPECT_EQ(arr.count(), uint32_t(n));
  int i = 0;
  for (Value v = arr.firstValue(); v.isInitialized(); v = v.nextValue(), ++i)
    ASSERT_EQ(v.asInteger(), i * 3);
  // Without this check a chain broken partway would end the loop early and pass.
  EXPECT_EQ(i, n);
  EXPECT_STREQ(root.getValue("k19900").asString(), "text");
}

TEST(Document, RebuildStartsAfresh) {
  Document doc;
  buildSample(doc);
  const uint32_t first = doc.usedBytes();
  // The temporary builder dies at the end of this statement, which is why the document can be read
  // just below.
  doc.build(zu::VALUE_ARRAY).addInteger(nullptr, 1);
  // One 28-byte record on top of the empty document's 284 bytes, so nothing of the sample remains
  // counted as used.
  EXPECT_EQ(doc.usedBytes(), 284u + 28u);
  // A name left in the cache would refer to text of the previous tree, so rebuilding has to empty
  // it.
  EXPECT_EQ(doc.nameCacheCount(), 0u);
  EXPECT_GT(first, doc.usedBytes());
  EXPECT_EQ(dump(doc.root()), "[i1,]");
}

TEST(Document, EqualityByBytes) {
  Document a, b, c;
  buildSample(a);
  buildSample(b);
  EXPECT_TRUE(a.isEqualTo(b));
  EXPECT_TRUE(a.isEqualTo(a));
  {
    Builder root = c.build(zu::VALUE_OBJECT);
    root.addInteger("id", 8);  // same bytes as the sample but one integer
    root.addString("type", "iCounterLine", 100);
    Builder value = root.addObject("value");
    value.addBoolean("m_i_enable", 1);
    value.addFloating("m_f_x", 0.25);
    Builder points = value.addArray("points");
    Builder p0 = points.addObject(nullptr);
    p0.addInteger("x", -3);
    p0.addInteger("x", 4);
    points.addArray(nullptr);
    points.addNull(nullptr);
    value.addObject("empty");
    root.addArray("tail");
  }
  // Equal sizes matter here: the two comparisons below must then find the difference in the
  // contents, in one integer payload.
  EXPECT_EQ(c.usedBytes(), a.usedBytes());
  EXPECT_FALSE(a.isEqualTo(c));
  EXPECT_FALSE(c.isEqualTo(a));
  // Same tree, different name history: the name cache differs, so the bytes do.
  Document d;
  {
    Builder root = d.build(zu::VALUE_ARRAY);
    root.addObject(nullptr).addInteger("q", 1);
  }
  Document e;
  {
    Builder root = e.build(zu::VALUE_ARRAY);
    root.addObject(nullptr).addInteger("q", 1);
  }
  // The same sequence of calls yields the same bytes, including the name cache with its one entry.
  EXPECT_TRUE(d.isEqualTo(e));
}

TEST(Document, CopyToGivesAnEqualDocumentAndRefreshesTheChecksum) {
  Document a, b, target;
  buildSample(a);
  buildSample(target);
  EXPECT_TRUE(target.isEqualTo(a));  // caches the target's checksum
  {
    Builder root = b.build(zu::VALUE_OBJECT);
    root.addInteger("id", 7);
    root.addString("type", "iCounterLinf", 100);  // one byte apart from the sample
    Builder value = root.addObject("value");
    value.addBoolean("m_i_enable", 1);
    value.addFloating("m_f_x", 0.25);
    Builder points = value.addArray("points");
    Builder p0 = points.addObject(nullptr);
    p0.addInteger("x", -3);
    p0.addInteger("x", 4);
    points.addArray(nullptr);
    points.addNull(nullptr);
    value.addObject("empty");
    root.addArray("tail");
  }
  ASSERT_EQ(b.usedBytes(), a.usedBytes());
  // The target still holds the checksum cached for its former contents, which equal a. If the copy
  // kept it, the comparisons below would judge the old tree instead of the new one.
  b.copyTo(target);
  EXPECT_TRUE(target.isEqualTo(b));
  EXPECT_FALSE(target.isEqualTo(a));
  EXPECT_EQ(dump(target.root()), dump(b.root()));
  a.copyTo(a);  // copying onto itself changes nothing
  EXPECT_TRUE(a.isEqualTo(a));
}

TEST(Document, InPlaceWritesChangeTheChecksum) {
  Document a, b;
  for (Document* d : {&a, &b}) {
    Builder root = d->build(zu::VALUE_ARRAY);
    char* room = root.startString(nullptr, 2);
    room[0] = 'x';
    // Completing after one character leaves the second byte zero from the initial fill, so the two
    // documents match byte for byte.
    root.completeString();
  }
  EXPECT_TRUE(a.isEqualTo(b));
  {
    // Only a is rebuilt, with the one character changed. The text is written straight through the
    // pointer, so the checksum cached by the comparison above must not survive.
    Builder root = a.build(zu::VALUE_ARRAY);
    char* room = root.startString(nullptr, 2);
    room[0] = 'y';
    root.completeString();
  }
  EXPECT_FALSE(a.isEqualTo(b));
}

TEST(Document, AddValueCopiesAWholeTree) {
  Document source;
  buildSample(source);
  Document copy;
  {
    Value src = source.root();
    Builder root = copy.build(zu::VALUE_ARRAY);
    root.addValue(nullptr, src);
    // The copied value comes with its children but not with its name, since array items are
    // unnamed.
    root.addValue(nullptr, src.getValue("value").getValue("points"));
    root.addValue(nullptr, src.getValue("id"));  // a scalar goes through addSimple
  }
  Value src = source.root();
  const std::string points = dump(src.getValue("value").getValue("points"));
  ASSERT_EQ(points.substr(0, 7), "points=");
  // The first seven characters, "points=", are cut off because the copy in the array has no name.
  // The copied "id" appears as "i7" for the same reason.
  EXPECT_EQ(dump(copy.root()), "[" + dump(src) + "," + points.substr(7) + ",i7,]");
  EXPECT_NE(dump(src).find("{x=i-3,x=i4,},[],null,"), std::string::npos);
}

TEST(Document, AddValueOfADeepTreeUsesNoRecursion) {
  const int depth = 100000;
  Document source;
  {
    Builder b = source.build(zu::VALUE_ARRAY);
    // Each step rebinds b to the array it has just added, which moves one level down and drops the
    // hold on the level above. The integer then goes into the innermost array.
    for (int i = 0; i < depth; ++i) b = b.addArray(nullptr);
    b.addInteger(nullptr, 42);
  }
  Document copy;
  {
    Value src = source.root();
    copy.build(zu::VALUE_OBJECT).addValue("deep", src);
  }
  Value v = copy.root().getValue("deep");
  // "deep" is the copy of the source's root, so 100000 steps down from it reach the innermost
  // array, whose first child is 42.
  for (int i = 0; i < depth; ++i) v = v.firstValue();
  EXPECT_EQ(v.firstValue().asInteger(), 42);
}

TEST(Document, FailedAddValueLeavesNoViewOfTheSource) {
  Document source;
  {
    Builder b = source.build(zu::VALUE_OBJECT);
    b.addObject("o").addString("s", "long text", 100);
  }
  Document target;
  {
    Builder root = target.build(zu::VALUE_OBJECT);
    Value src = source.root();
    // The open string locks the target, so the copy fails while the source is being viewed. That
    // is the moment when a view held by the copying code could be left behind.
    root.startString("lock", 1);
    EXPECT_EQ(thrownBy([&] { root.addValue("copy", src); }).code(),
              uint32_t(zu::ZU_STATUS_OPERATION_ERROR));
    root.completeString();
  }
  // build() throws while a view of the source exists, so reaching the end of the test proves that
  // the count is back at zero.
  source.build(zu::VALUE_ARRAY);  // no view of the source was left behind
}

TEST(Document, CopyOfANeverBuiltDocumentIsRefusedAndLeavesTheDestination) {
  Document never, target;
  target.build(zu::VALUE_ARRAY).addInteger(nullptr, 5);
  // The arena buffer has nothing to copy and says so.
  EXPECT_EQ(thrownBy([&] { never.copyTo(target); }).code(), uint32_t(zu::ZU_STATUS_ASSERTION));
  // The old contents are still readable, so the refusal came before the destination was touched.
  EXPECT_EQ(target.root().firstValue().asInteger(), 5);
}

TEST(Document, ViewsAndBuildersOnlyOfRealRecordsAndNeverTogether) {
  Document doc;
  {
    Builder b = doc.build(zu::VALUE_ARRAY);
    // With no name to store, this record directly follows the root: it starts at 284 and ends at
    // 312.
    b.addArray(nullptr);
    // A view made by hand while the document is being built would keep pointers into an
    // arena that may move.
    EXPECT_EQ(thrownBy([&] { Value v(&doc, 256); }).code(), uint32_t(zu::ZU_STATUS_ASSERTION));
  }
  const uint32_t beyond = doc.usedBytes();
  // A record needs 28 bytes from its offset. 4 and 255 lie inside the name cache, and with 312
  // bytes in use, 312 - 27 = 285 would end at 313, one byte too far. 0xFFFFFFF0 plus 28 wraps to
  // 12 in 32 bits, so a bounds check done by a wrapping addition would let it through.
  for (uint32_t offset : {4u, 255u, beyond, beyond - 27, 0xFFFFFFF0u}) {
    EXPECT_EQ(thrownBy([&] { Value v(&doc, offset); }).code(), uint32_t(zu::ZU_STATUS_ASSERTION))
        << offset;
    EXPECT_EQ(thrownBy([&] { Builder b(&doc, offset); }).code(),
              uint32_t(zu::ZU_STATUS_ASSERTION))
        << offset;
  }
  {
    Value root = doc.root();
    // A builder made by hand while the document is viewed could move the arena under it.
    EXPECT_EQ(thrownBy([&] { Builder b(&doc, 284); }).code(), uint32_t(zu::ZU_STATUS_ASSERTION));
    // The view is used again after the refused builder, to show that its pointers into the arena
    // still hold.
    EXPECT_EQ(root.firstValue().type(), uint32_t(zu::VALUE_ARRAY));
  }
  Builder inner(&doc, 284);  // the inner array, once nothing views the document
  inner.addInteger(nullptr, 9);
}

TEST(Limit, ChecksBothBoundsInclusive) {
  EXPECT_EQ(zu::limit(5, 0, 10), 5);
  EXPECT_EQ(zu::limit(0, 0, 10), 0);
  EXPECT_EQ(zu::limit(10, 0, 10), 10);
  EXPECT_EQ(zu::limit(std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::min(), 0),
            std::numeric_limits<int32_t>::min());
  // The two values of magnitude 2^40 have zero in their low 32 bits. Narrowed before the
  // comparison they would become 0 and pass as inside 0 to 10, so the check has to be made in 64
  // bits.
  for (int64_t bad : {int64_t(11), int64_t(-1), int64_t(1) << 40, -(int64_t(1) << 40)}) {
    const zu::Exception e = thrownBy([&] { zu::limit(bad, 0, 10); });
    EXPECT_EQ(e.code(), uint32_t(zu::ZU_STATUS_PARSE_ERROR)) << bad;
    EXPECT_STREQ(e.message(), "limit(...): 'value' is not belong specified line section");
  }
}

// Every failure of the document model: status, function named in the full text, message.
class DocumentErrors : public ::testing::Test {
 protected:
  // One row of an error table: the call to run and what its exception must report. The label is
  // printed with each failed check, since all rows share the same source lines.
  struct Case {
    const char* what;
    std::function<void()> run;
    uint32_t code;
    // The bare function name as it stands in the full text, without class or parameters. It can be
    // an internal helper such as _findValue, so moving a check to another function changes the
    // expected value.
    const char* function;
    std::string message;
  };

  void expectAll(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      const zu::Exception e = thrownBy(c.run);
      EXPECT_EQ(e.code(), c.code) << c.what;
      EXPECT_EQ(std::string(e.message()), c.message) << c.what;
      // The full text is compared up to the comma after the function name, as in "Exception
      // <status> (code <n>) in function getValue, "; what follows it is not checked here.
      const std::string prefix = std::string("Exception ") + zu::statusName(c.code) + " (code " +
                                 std::to_string(c.code) + ") in function " + c.function + ", ";
      EXPECT_EQ(std::string(e.fullText()).substr(0, prefix.size()), prefix) << c.what;
    }
  }
};

TEST_F(DocumentErrors, ViewsAndLookups) {
  Document doc;
  {
    Builder b = doc.build(zu::VALUE_OBJECT);
    b.addInteger("i", 1);
    b.addArray("arr");
  }
  Document arrayDoc;
  arrayDoc.build(zu::VALUE_ARRAY);
  // One byte over the longest name accepted, so the lookup is refused for its length before it
  // could report a missing member.
  const std::string tooLong(4096, 'n');
  Value root = doc.root();
  Value arrayRoot = arrayDoc.root();
  // The two "no member" rows use a plain and a typed lookup and expect the same error, so a
  // missing name is reported before the requested type matters. The last row passes reversed
  // bounds to limit, which is an argument error whatever the value is.
  expectAll({
      {"view of no document", [] { Value v(nullptr, 256); }, zu::ZU_STATUS_NULL, "Value",
       "Value::Value(...): 'p_document' is NULL"},
      {"next of a null view", [] { Value().nextValue(); }, zu::ZU_STATUS_UNINITIALIZED,
       "nextValue", "Value is not initialized."},
      {"null name", [&] { root.hasValue(nullptr); }, zu::ZU_STATUS_NULL, "_findValue",
       "Parameter 'p_name' is NULL"},
      {"4096-byte name", [&] { root.getValue(tooLong.c_str()); },
       zu::ZU_STATUS_CAPACITY_EXCEEDED, "_findValue", "String 'p_name' is too long."},
      {"lookup in a null view", [] { Value().hasValue("i"); }, zu::ZU_STATUS_UNINITIALIZED,
       "_findValue", "Value is not initialized."},
      {"lookup in an array", [&] { arrayRoot.getValue("i"); },
       zu::ZU_STATUS_INVALID_OPERATION, "_findValue", "Value is not an object."},
      {"lookup in an integer", [&] { root.getValue("i").hasValue("i"); },
       zu::ZU_STATUS_INVALID_OPERATION, "_findValue", "Value is not an object."},
      {"no member", [&] { root.getValue("missing"); }, zu::ZU_STATUS_NO_DATA, "getValue",
       "Value::getValue(...): there is no data record with such name: missing"},
      {"no member, typed", [&] { root.getValue("missing", zu::VALUE_NULL); },
       zu::ZU_STATUS_NO_DATA, "getValue",
       "Value::getValue(...): there is no data record with such name: missing"},
      {"wrong type", [&] { root.getValue("i", zu::VALUE_STRING); }, zu::ZU_STATUS_PARSE_ERROR,
       "getValue",
       "Value::getValue(...): type of data record i is different from requested type. "
       "Requested type: VALUE_STRING, data record type VALUE_INTEGER."},
      {"wrong type, container", [&] { root.getValue("arr", zu::VALUE_OBJECT); },
       zu::ZU_STATUS_PARSE_ERROR, "getValue",
       "Value::getValue(...): type of data record arr is different from requested type. "
       "Requested type: VALUE_OBJECT, data record type VALUE_ARRAY."},
      {"limit bounds", [] { zu::limit(5, 10, 0); }, zu::ZU_STATUS_INVALID_ARGUMENT, "limit",
       "limit(...): 'min_value' is greater than 'max_value'"},
  });
}

TEST_F(DocumentErrors, DocumentStates) {
  // Each document is held in one state for the whole test: never built, viewed, under
  // construction, and finished with nobody holding it. The last one serves as the valid partner,
  // so that each failure comes from the other document's state.
  Document never, viewed, building, other;
  viewed.build(zu::VALUE_OBJECT);
  other.build(zu::VALUE_ARRAY);
  // This view and the builder below must stay alive until the end, because their counts of 1
  // appear in the expected messages.
  Value view = viewed.root();
  Builder builder = building.build(zu::VALUE_ARRAY);
  expectAll({
      {"root type 3", [&] { other.build(zu::VALUE_INTEGER); }, zu::ZU_STATUS_INVALID_ARGUMENT,
       "build", "Root element should be either object or array."},
      {"root type 0", [&] { other.build(zu::VALUE_NULL); }, zu::ZU_STATUS_INVALID_ARGUMENT,
       "build", "Root element should be either object or array."},
      {"build while viewed", [&] { viewed.build(zu::VALUE_OBJECT); },
       zu::ZU_STATUS_OPERATION_ERROR, "build",
       "Document is currently viewed. 1 instances of Value objects refer it."},
      {"build while built", [&] { building.build(zu::VALUE_OBJECT); },
       zu::ZU_STATUS_OPERATION_ERROR, "build",
       "Document is already under construction. 1 instances of Builder objects refer it."},
      {"root of a never-built document", [&] { never.root(); }, zu::ZU_STATUS_UNINITIALIZED,
       "root", "Document was not initialized. Call build(...) function first"},
      {"root while built", [&] { building.root(); }, zu::ZU_STATUS_OPERATION_ERROR, "root",
       "Document is under construction. 1 instances of Builder objects refer it."},
      {"copy onto a viewed document", [&] { other.copyTo(viewed); },
       zu::ZU_STATUS_OPERATION_ERROR, "copyTo",
       "Destination document is currently viewed. 1 instances of Value objects refer it."},
      {"copy onto a document being built", [&] { other.copyTo(building); },
       zu::ZU_STATUS_OPERATION_ERROR, "copyTo",
       "Destination document is under construction. 1 instances of Builder objects refer it."},
      {"copy of a document being built", [&] { building.copyTo(other); },
       zu::ZU_STATUS_OPERATION_ERROR, "copyTo",
       "Document is under construction. 1 instances of Builder objects refer it."},
      {"compare with a never-built document", [&] { other.isEqualTo(never); },
       zu::ZU_STATUS_UNINITIALIZED, "isEqualTo", "One of documents was not initialized."},
      {"compare a never-built document", [&] { never.isEqualTo(other); },
       zu::ZU_STATUS_UNINITIALIZED, "isEqualTo", "One of documents was not initialized."},
      {"compare with a document being built", [&] { other.isEqualTo(building); },
       zu::ZU_STATUS_OPERATION_ERROR, "isEqualTo", "One of documents is under construction."},
  });
  // Counts appear in the messages as they are.
  Builder second = builder;
  // One more copy of each raises both counts to 2, which the messages below must show.
  Value secondView = view;
  EXPECT_STREQ(thrownBy([&] { building.root(); }).message(),
               "Document is under construction. 2 instances of Builder objects refer it.");
  EXPECT_STREQ(thrownBy([&] { viewed.build(zu::VALUE_ARRAY); }).message(),
               "Document is currently viewed. 2 instances of Value objects refer it.");
}

TEST_F(DocumentErrors, BuildersAndAdds) {
  Document doc;
  {
  Builder object = doc.build(zu::VALUE_OBJECT);
  Builder array = object.addArray("arr");
  object.addInteger("int", 1);  // the record after "arr"'s array record
  const std::string tooLong(4096, 'n');
  // Its root is an array with an array inside, so it can serve as the container value that
  // addSimple must refuse.
  Document source;
  source.build(zu::VALUE_ARRAY).addArray(nullptr);
  // Some rows show the order of the checks. An empty name on an array fails in _addRecord as a
  // named item, before _addName could call it empty. An in-place length of 0xFFFFFFFC is refused
  // by startString itself, while one less gets as far as the allocator, as the last test shows.
  expectAll({
      {"bind to no document", [] { Builder b(nullptr, 256); }, zu::ZU_STATUS_NULL, "Builder",
       "Parameter 'p_document' is NULL"},
      {"bind to offset 0", [&] { Builder b(&doc, 0); }, zu::ZU_STATUS_NULL, "Builder",
       "Parameter 'offset' is NULL"},
      // Arena: name cache, root, "arr" (4 bytes), its record at 288, "int" (4), record at 320.
      {"bind to an integer", [&] { Builder b(&doc, 320); }, zu::ZU_STATUS_INVALID_ARGUMENT,
       "Builder", "Builder should be bound to object or array record."},
      {"unnamed member", [&] { object.addInteger(nullptr, 1); }, zu::ZU_STATUS_NULL,
       "_addRecord", "An attempt to add unnamed item to an object."},
      {"named item", [&] { array.addNull("x"); }, zu::ZU_STATUS_NULL, "_addRecord",
       "An attempt to add named item to an array."},
      {"empty name", [&] { object.addBoolean("", 1); }, zu::ZU_STATUS_NULL, "_addName",
       "Value name is empty."},
      {"empty name in an array", [&] { array.addBoolean("", 1); }, zu::ZU_STATUS_NULL,
       "_addRecord", "An attempt to add named item to an array."},
      {"4096-byte name", [&] { object.addFloating(tooLong.c_str(), 1.0); },
       zu::ZU_STATUS_CAPACITY_EXCEEDED, "_addName", "Value name is too long."},
      {"null text", [&] { object.addString("s", nullptr, 10); }, zu::ZU_STATUS_NULL,
       "addString", "String 'p_value' is null."},
      {"text too long", [&] { object.addString("s", "abcd", 3); },
       zu::ZU_STATUS_CAPACITY_EXCEEDED, "addString", "String 'p_value' is too long."},
      {"in-place length 0", [&] { object.startString("s", 0); }, zu::ZU_STATUS_OUT_OF_RANGE,
       "startString", "Parameter 'length' is zero."},
      {"in-place length too large", [&] { object.startString("s", 0xFFFFFFFCu); },
       zu::ZU_STATUS_OUT_OF_RANGE, "startString", "Parameter 'length' is too large."},
      {"complete without start", [&] { object.completeString(); },
       zu::ZU_STATUS_OPERATION_ERROR, "completeString",
       "No in-place string construction started. No call to startString(...)."},
      {"simple copy of a container",
       [&] {
         Value v = source.root();
         // addSimple handles scalars; containers have to go through addValue, which copies their
         // children too.
         array.addSimple(nullptr, v);
       },
       zu::ZU_STATUS_INVALID_ARGUMENT, "addSimple", "Invalid value type"},
  });
  }
  // None of the refused adds left anything in the document.
  Value root = doc.root();
  // The dump lists just the two members added before the table ran, so each add was checked before
  // its record was linked.
  EXPECT_EQ(dump(root), "{arr=[],int=i1,}");
}

TEST_F(DocumentErrors, EditingBuilderCannotBeCopied) {
  Document doc;
  Builder root = doc.build(zu::VALUE_OBJECT);
  // The copy is made before the string is opened, since afterwards both copying and assigning from
  // root are refused.
  Builder target = root;
  root.startString("s", 3);
  const std::string message =
      "Cannot copy builder that is in process of in-place string editing. Call completeString() "
      "first.";
  expectAll({
      {"copy", [&] { Builder copy(root); }, zu::ZU_STATUS_OPERATION_ERROR, "Builder", message},
      {"assignment", [&] { target = root; }, zu::ZU_STATUS_OPERATION_ERROR, "operator=",
       message},
  });
  // Completing the string ends the editing state, so the assignment that failed in the table now
  // goes through.
  root.completeString();
  target = root;
}

TEST_F(DocumentErrors, ArenaBeyondFourGibibytes) {
  Document doc;
  {
    // The request is for 0xFFFFFFFB bytes plus the terminator, 4294967292 in all. Added to the 316
    // bytes in use, that passes the 32-bit range of the offsets, so it must be refused instead of
    // wrapping to a small size.
    Builder root = doc.build(zu::VALUE_OBJECT);
    // In use: 284 + "s" (4) + its record (28) = 316 when the text room is asked for.
    expectAll({
        {"in-place string of 0xFFFFFFFB bytes", [&] { root.startString("s", 0xFFFFFFFBu); },
         zu::ZU_STATUS_OUT_OF_MEMORY, "_allocz",
         "Not enough memory to allocate 4294967292 bytes. Currently allocated 316 bytes "
         "allocated."},
    });
    // The record was linked before the room was refused: it stays as a null member, and the
    // document is not locked.
    root.addInteger("after", 1);
  }
  Value root = doc.root();
  // The members are "s", left without its text, and "after". This differs from the refused adds in
  // the earlier test, which failed before a record was linked.
  EXPECT_EQ(root.count(), 2u);
  EXPECT_EQ(root.getValue("s").type(), uint32_t(zu::VALUE_NULL));
  EXPECT_EQ(root.getValue("after").asInteger(), 1);
}

}  // namespace
