// The registry against the vocabulary as published: every id with its kind, value type, range,
// default and access, transcribed from the published table as text and parsed here.
#include <gtest/gtest.h>

#include <cfloat>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "zuPropertyRegistry.h"
#include "zuengine/zuEngineManager.h"

namespace {

// One row of the published table. The columns stay text because "-" has to remain distinct from
// real values: type code 0 is a valid code, as for id 101, so a numeric column could not use 0 to
// mean untyped.
struct PublishedRow {
  int id;
  // kindCode turns this word into the number that the registry and the type lookup use.
  const char* kind;     // scalar, collection, array, string
  // Parsed with atoi, but only after the "-" case has been split off, since atoi would turn "-"
  // into 0.
  const char* type;     // value-type code, or "-" when the id is not typed
  // Bounds may be negative or fractional, and the upper one may be the word FLT_MAX, as in
  // "-90..90", "0.1..0.9" and "0..FLT_MAX".
  const char* range;    // "min..max", or "-"
  const char* dflt;     // as published
  // Compared for typed rows only. An untyped row expects a read-only answer of 0 even when it says
  // RO here, as 10001 does.
  const char* access;   // RW, RO or "-"
};

// The columns are independent of each other: 102 has a range but no type, 900 has a type but no
// range, and 446 is a string without a type code. Rows run in ascending id order for the reader,
// but the tests look each one up by id and do not rely on it.
const PublishedRow kPublished[] = {
    {101, "scalar", "0", "0..100", "80", "RW"},
    {102, "scalar", "-", "0..1", "0", "RW"},
    {103, "scalar", "31", "-", "0", "RW"},
    {109, "scalar", "-", "0..100", "0", "RW"},
    {114, "scalar", "0", "0..8", "0", "RW"},
    {121, "scalar", "-", "0..1", "0", "RW"},
    {122, "scalar", "-", "0..1", "1", "RW"},
    {123, "scalar", "-", "1..100", "60", "RW"},
    {128, "scalar", "1", "0..1", "0", "RW"},
    {129, "scalar", "0", "1..100", "50", "RW"},
    {130, "scalar", "-", "0..1", "1", "RW"},
    {131, "scalar", "1", "0..1", "1", "RW"},
    {132, "scalar", "1", "0..1", "1", "RW"},
    {133, "scalar", "-", "0..1", "1", "RW"},
    {134, "scalar", "1", "0..1", "1", "RW"},
    {155, "scalar", "-", "0..1", "0", "RW"},
    {158, "scalar", "-", "0..1", "1", "RW"},
    {159, "scalar", "-", "0..1", "0", "RW"},
    {160, "scalar", "1", "0..1", "0", "RW"},
    {161, "scalar", "-", "-", "4", "RW"},
    {162, "scalar", "-", "0..2", "2", "RW"},
    {201, "scalar", "0", "500..3600000", "2000", "RW"},
    {202, "scalar", "1", "0..1", "0", "RW"},
    {203, "scalar", "1", "0..1", "1", "RW"},
    {204, "scalar", "0", "0..3600000", "0", "RW"},
    {205, "scalar", "0", "0..5000", "2000", "RW"},
    {206, "scalar", "-", "0..2", "2", "RW"},
    {209, "scalar", "1", "0..1", "1", "RW"},
    {210, "scalar", "0", "1..100", "60", "RW"},
    {211, "scalar", "1", "-", "1", "RW"},
    {212, "scalar", "1", "0..1", "1", "RW"},
    {213, "scalar", "1", "0..1", "1", "RW"},
    {214, "scalar", "0", "0..3600", "60", "RW"},
    {215, "scalar", "-", "0..7", "0", "RW"},
    {216, "scalar", "1", "0..1", "1", "RW"},
    {217, "scalar", "-", "0..1", "0", "RW"},
    {218, "scalar", "-", "0..3600000", "0", "RW"},
    {219, "scalar", "-", "0..3", "1", "RW"},
    {220, "scalar", "-", "10..100", "100", "RW"},
    {221, "scalar", "-", "0..1", "0", "RW"},
    {222, "scalar", "-", "0..1", "0", "RW"},
    {223, "scalar", "1", "0..1", "0", "RW"},
    {224, "scalar", "0", "0..3600000", "5000", "RW"},
    {225, "scalar", "-", "0..3600", "600", "RW"},
    {226, "scalar", "-", "0..1", "0", "RW"},
    {227, "scalar", "-", "-", "empty", "RW"},
    {228, "scalar", "-", "0..1", "0", "RW"},
    {229, "scalar", "-", "0..100", "10", "RW"},
    {230, "scalar", "-", "0..2147483648", "3000", "RW"},
    {231, "scalar", "-", "0..FLT_MAX", "1", "RW"},
    {232, "scalar", "-", "3..11", "3", "RW"},
    {233, "scalar", "-", "0..1", "1", "RW"},
    {234, "scalar", "-", "0..2147483648", "500", "RW"},
    {301, "scalar", "-", "0..1", "0", "RW"},
    {302, "scalar", "-", "0..4", "1", "RW"},
    {303, "scalar", "-", "0..3", "1", "RW"},
    {304, "scalar", "-", "0..100", "50", "RW"},
    {305, "scalar", "-", "0..100", "20", "RW"},
    {311, "scalar", "-", "2..20", "0", "RW"},
    {312, "scalar", "-", "2..20", "0", "RW"},
    {313, "scalar", "-", "2..20", "0", "RW"},
    {314, "scalar", "-", "2..20", "0", "RW"},
    {317, "scalar", "-", "1..100", "0", "RW"},
    {318, "scalar", "-", "0..1", "1", "RW"},
    {400, "scalar", "-", "0.1..0.9", "0.5", "RW"},
    {401, "scalar", "0", "0..60000", "150", "RW"},
    {402, "scalar", "-", "0..1", "0", "RW"},
    {403, "scalar", "-", "0..1", "1", "RW"},
    {404, "scalar", "-", "0..10", "0.6", "RW"},
    {405, "scalar", "-", "0..1", "1", "RW"},
    {406, "scalar", "-", "4..32", "6", "RW"},
    {407, "scalar", "-", "1..120", "13", "RW"},
    {408, "scalar", "-", "0..1", "0.2", "RW"},
    {421, "scalar", "0", "1..100", "10", "RW"},
    {422, "scalar", "0", "1..100", "100", "RW"},
    {423, "scalar", "0", "1..100", "10", "RW"},
    {424, "scalar", "0", "1..100", "100", "RW"},
    {429, "scalar", "-", "0..1", "1", "RW"},
    {430, "scalar", "-", "0..1", "0", "RW"},
    {431, "scalar", "-", "0..60", "30", "RW"},
    {432, "scalar", "-", "0..100", "15", "RW"},
    {433, "scalar", "-", "0..1", "0", "RW"},
    {434, "scalar", "-", "0..50", "35", "RW"},
    {435, "scalar", "-", "0..100", "20", "RW"},
    {436, "scalar", "-", "0..1", "0", "RW"},
    {437, "scalar", "-", "0..1", "0", "RW"},
    {438, "scalar", "-", "-", "0.001", "RW"},
    {439, "scalar", "-", "0..1", "0", "RW"},
    {440, "scalar", "-", "0.01..100", "0.1", "RW"},
    {441, "scalar", "-", "0.01..100", "10", "RW"},
    {442, "scalar", "-", "0..1", "0", "RW"},
    {443, "scalar", "-", "0..3", "0", "RW"},
    {444, "scalar", "-", "0..3", "0", "RW"},
    {445, "scalar", "-", "0..1", "0", "RW"},
    {446, "string", "-", "-", "empty", "RW"},
    {447, "scalar", "-", "0..1", "0", "RW"},
    {448, "scalar", "-", "0..360", "0", "RW"},
    {449, "scalar", "-", "0..180", "90", "RW"},
    {450, "scalar", "-", "0..1", "100", "RW"},
    {451, "scalar", "-", "0..1", "0", "RW"},
    {452, "scalar", "-", "0..100", "1", "RW"},
    {453, "scalar", "-", "0..100", "100", "RW"},
    {454, "scalar", "-", "0..1", "0", "RW"},
    {455, "scalar", "-", "0..1", "0", "RW"},
    {456, "scalar", "-", "0..1", "0", "RW"},
    {462, "scalar", "-", "-", "0", "RW"},
    {463, "scalar", "-", "0..1", "0", "RW"},
    {464, "scalar", "-", "0..1", "0", "RW"},
    {465, "scalar", "-", "0..1", "1", "RW"},
    {467, "scalar", "1", "-", "0", "RW"},
    {470, "scalar", "-", "0..4294967296", "0", "RW"},
    {471, "scalar", "-", "0..1", "1", "RW"},
    {475, "scalar", "-", "-", "0.1", "RW"},
    {476, "scalar", "-", "0..1", "0", "RW"},
    {477, "scalar", "-", "0..1", "0", "RW"},
    {478, "scalar", "-", "0..1", "1", "RW"},
    {479, "scalar", "1", "0..1", "1", "RW"},
    {480, "scalar", "1", "0..1", "1", "RW"},
    {481, "scalar", "1", "0..1", "1", "RW"},
    {482, "scalar", "1", "0..1", "1", "RW"},
    {483, "scalar", "0", "0..1", "0.45", "RW"},
    {484, "scalar", "0", "0..1", "0.15", "RW"},
    {500, "scalar", "-", "0..10", "1", "RW"},
    {501, "scalar", "-", "0..10", "1", "RW"},
    {502, "scalar", "-", "0..10", "1", "RW"},
    {504, "scalar", "-", "0..1", "0.5", "RW"},
    {506, "scalar", "-", "0..1", "2500", "RW"},
    {507, "scalar", "32", "0..5", "1", "RW"},
    {508, "scalar", "-", "0..1", "1", "RW"},
    {509, "scalar", "-", "0..1", "0", "RW"},
    {510, "scalar", "-", "0..1", "0", "RW"},
    {511, "scalar", "-", "0..1", "1", "RW"},
    {512, "scalar", "-", "0..1", "1", "RW"},
    {513, "scalar", "-", "0..1000", "250", "RW"},
    {516, "scalar", "-", "0..1", "0", "RW"},
    {519, "scalar", "-", "-", "0", "RW"},
    {520, "scalar", "-", "0..1", "0", "RW"},
    {521, "scalar", "-", "-", "0", "RW"},
    {522, "scalar", "-", "-", "0", "RW"},
    {525, "scalar", "-", "-", "0", "RW"},
    {526, "scalar", "-", "-", "0", "RW"},
    {527, "scalar", "28", "0..1", "-", "RW"},
    {530, "scalar", "1", "-", "0", "RW"},
    {534, "scalar", "38", "-", "0", "RW"},
    {535, "collection", "10", "-", "empty", "RW"},
    {600, "scalar", "-", "0..1", "0", "RW"},
    {602, "scalar", "-", "0..5", "0", "RW"},
    {604, "scalar", "-", "0..1", "1", "RW"},
    {800, "scalar", "-", "0..0", "0", "RW"},
    {801, "scalar", "-", "0..5", "0", "RW"},
    {802, "string", "-", "-", "empty", "RW"},
    {803, "scalar", "-", "0..1", "1", "RW"},
    {900, "scalar", "1", "-", "0", "RW"},
    {901, "string", "2", "-", "empty", "RW"},
    {903, "scalar", "1", "0..360", "16", "RW"},
    {904, "scalar", "1", "0..360", "16", "RW"},
    {1000, "scalar", "-", "0..0", "0", "RW"},
    {1001, "scalar", "-", "0..1", "1", "RW"},
    {1002, "scalar", "0", "1..60", "3", "RW"},
    {1003, "scalar", "1", "0..1", "0", "RW"},
    {1004, "scalar", "1", "-", "1", "RW"},
    {1005, "scalar", "-", "-", "3", "RW"},
    {1100, "scalar", "1", "0..1", "0", "RW"},
    {1101, "scalar", "-", "0..2", "2", "RW"},
    {1102, "scalar", "0", "0..60", "5", "RW"},
    {1103, "scalar", "-", "0..2", "0", "RW"},
    {1104, "scalar", "-", "0..1", "1", "RW"},
    {1105, "scalar", "37", "0..1", "2", "RW"},
    {1114, "scalar", "1", "0..1", "0", "RW"},
    {1115, "scalar", "1", "-", "0", "RW"},
    {1116, "array", "22", "-", "none", "RW"},
    {1117, "scalar", "0", "-", "1.9", "RW"},
    {1118, "scalar", "-", "0..255", "255", "RW"},
    {1119, "scalar", "-", "0.1..1000", "scene model", "RW"},
    {1120, "scalar", "-", "0.1..1000", "scene model", "RW"},
    {1201, "collection", "3", "-", "empty", "RW"},
    {1202, "collection", "4", "-", "-", "RO"},
    {1203, "scalar", "0", "0..100", "10", "RW"},
    {1204, "scalar", "1", "0..1", "0", "RW"},
    {1205, "scalar", "28", "0..2", "0", "RW"},
    {1310, "collection", "5", "-", "empty", "RW"},
    {1311, "collection", "6", "-", "empty", "RW"},
    {1332, "scalar", "1", "0..1", "0", "RW"},
    {1401, "scalar", "1", "0..1", "0", "RW"},
    {1406, "scalar", "41", "-", "0", "RW"},
    {1407, "scalar", "1", "0..2147483648", "2", "RW"},
    {1408, "scalar", "1", "0..2147483648", "1", "RW"},
    {1409, "scalar", "1", "0..1", "0", "RW"},
    {1410, "scalar", "1", "50..200", "130", "RW"},
    {1411, "scalar", "42", "0..1", "0", "RW"},
    {1412, "scalar", "0", "1..2147483648", "2147483", "RW"},
    {1413, "scalar", "0", "0..FLT_MAX", "0.9", "RW"},
    {1416, "scalar", "-", "-", "0", "RW"},
    {1417, "scalar", "-", "0..FLT_MAX", "2", "RW"},
    {1418, "scalar", "-", "1..FLT_MAX", "1.2", "RW"},
    {1419, "scalar", "-", "1..FLT_MAX", "3", "RW"},
    {1420, "scalar", "-", "0..FLT_MAX", "2.5", "RW"},
    {1423, "scalar", "-", "-", "16", "RW"},
    {1424, "scalar", "-", "-", "0", "RW"},
    {1426, "scalar", "-", "-", "3", "RW"},
    {1427, "scalar", "30", "-", "1", "RW"},
    {1428, "scalar", "-", "-", "50", "RW"},
    {1429, "scalar", "-", "-", "1", "RW"},
    {1500, "scalar", "0", "-", "0", "RW"},
    {1501, "scalar", "26", "-", "empty mask", "RW"},
    {1502, "scalar", "27", "-", "-", "RO"},
    {1503, "scalar", "1", "-", "0", "RW"},
    {1504, "scalar", "0", "-", "5 s (held as 5000 ms)", "RW"},
    {1505, "scalar", "0", "-", "50", "RW"},
    {1506, "scalar", "0", "-", "5", "RW"},
    {1600, "scalar", "1", "-", "0", "RW"},
    {1602, "scalar", "0", "-", "85", "RW"},
    {1604, "scalar", "24", "-", "-", "RO"},
    {1605, "scalar", "1", "-", "1", "RW"},
    {1607, "collection", "11", "-", "empty", "RW"},
    {1608, "collection", "12", "-", "-", "RO"},
    {1700, "scalar", "1", "0..1", "0", "RW"},
    {1701, "collection", "15", "-", "empty", "RW"},
    {1702, "collection", "16", "-", "empty", "RW"},
    {1706, "scalar", "1", "-", "1", "RW"},
    {1801, "scalar", "1", "-", "0", "RW"},
    {1802, "collection", "19", "-", "empty", "RW"},
    {1803, "collection", "20", "-", "-", "RO"},
    {1901, "scalar", "-", "-", "0", "RW"},
    {1902, "scalar", "-", "-", "-", "RO"},
    {2000, "scalar", "-", "-", "0", "RW"},
    {2001, "scalar", "-", "-", "0", "RW"},
    {2100, "scalar", "1", "-", "0", "RW"},
    {2101, "scalar", "-", "-", "0", "RW"},
    {2103, "scalar", "-", "-", "1", "RW"},
    {2104, "scalar", "-", "-", "0.005", "RW"},
    {2105, "scalar", "-", "-", "0.12", "RW"},
    {2106, "scalar", "-", "-", "2", "RW"},
    {2107, "scalar", "-", "-", "2", "RW"},
    {2108, "scalar", "-", "-", "1200", "RW"},
    {2109, "scalar", "-", "-", "1", "RW"},
    {2110, "scalar", "-", "-", "0.9", "RW"},
    {2111, "scalar", "-", "-", "0", "RW"},
    {2112, "collection", "13", "-", "empty", "RW"},
    {2114, "collection", "14", "-", "-", "RO"},
    {2200, "scalar", "1", "0..1", "0", "RW"},
    {2201, "collection", "21", "-", "empty", "RW"},
    {2300, "scalar", "1", "-", "0", "RW"},
    {2301, "scalar", "39", "-", "0", "RW"},
    {2302, "array", "23", "-", "-", "RO"},
    {2303, "scalar", "40", "-", "1", "RW"},
    {2304, "scalar", "22", "-", "{100, 0, 100, 0}", "RW"},
    {2305, "scalar", "0", "-", "200", "RW"},
    {2306, "scalar", "0", "-", "1", "RW"},
    {2307, "scalar", "0", "-", "20", "RW"},
    {2308, "array", "25", "-", "-", "RO"},
    {2310, "scalar", "-", "-", "2", "RW"},
    {2311, "scalar", "-", "-", "2", "RW"},
    {2312, "scalar", "-", "-", "0", "RW"},
    {2400, "scalar", "1", "0..1", "0", "RW"},
    {2401, "collection", "17", "-", "empty", "RW"},
    {2402, "collection", "18", "-", "empty", "RW"},
    {2514, "scalar", "1", "0..1", "0", "RW"},
    {2515, "scalar", "0", "-", "0", "RW"},
    {2517, "scalar", "29", "-", "0", "RW"},
    {2518, "scalar", "0", "-", "0", "RW"},
    {2523, "collection", "9", "-", "empty", "RW"},
    {2527, "scalar", "1", "0..1", "0", "RW"},
    {2528, "scalar", "1", "0..1", "5000", "RW"},
    {2529, "scalar", "1", "0..1", "0", "RW"},
    {2530, "scalar", "1", "0..1", "0.99", "RW"},
    {10000, "scalar", "0", "0..30", "0", "RW"},
    {10001, "scalar", "-", "-", "-", "RO"},
    {10002, "scalar", "-", "-", "-", "RO"},
    {10003, "scalar", "-", "1..30", "25", "RW"},
    {10005, "scalar", "-", "0..0", "-", "-"},
    {10006, "scalar", "30", "0..6", "0", "RW"},
    {10007, "scalar", "-", "0..2", "-", "RO"},
    {10008, "scalar", "-", "-", "1", "RW"},
    {10010, "scalar", "33", "0..2", "2", "RW"},
    {10011, "scalar", "-", "0..1", "0", "RW"},
    {10012, "scalar", "24", "-", "empty", "RW"},
    {10013, "scalar", "1", "0..1", "0", "RW"},
    {10014, "scalar", "35", "0..1", "0", "RW"},
    {10015, "scalar", "-", "-90..90", "0", "RW"},
    {10016, "scalar", "-", "0..1", "0", "RW"},
    {10018, "scalar", "-", "0..1", "0", "RW"},
    {10019, "scalar", "-", "-", "0", "RW"},
    {10020, "scalar", "-", "-", "-", "RO"},
    {10021, "scalar", "34", "0..2", "0", "RW"},
    {10024, "scalar", "36", "0..1", "0", "RW"},
    {10025, "scalar", "-", "-", "-", "RO"},
    {10026, "scalar", "-", "-", "0", "RW"},
    {10030, "scalar", "1", "-", "1", "RW"},
    {10031, "scalar", "1", "-", "-", "RO"},
    {10100, "array", "24", "-", "-", "RO"},
    {10101, "scalar", "-", "-", "0", "RW"},
    {10200, "scalar", "1", "-", "0", "RW"},
    {10201, "collection", "7", "-", "empty", "RW"},
    {10202, "collection", "8", "-", "-", "RO"},
    {10300, "scalar", "1", "-", "-", "RO"},
    {10301, "scalar", "1", "-", "-", "RO"},
    {10302, "scalar", "1", "-", "-", "RO"},
    {10303, "scalar", "1", "-", "-", "RO"},
    {10304, "string", "2", "-", "-", "RO"},
    {11000, "string", "2", "-", "empty", "RW"},
    {11001, "string", "2", "-", "none", "RW"},
    {11002, "string", "2", "-", "none", "RW"},
    {11003, "string", "-", "-", "empty", "RW"},
};
// Follows the table by itself, so adding or dropping a row shows up against the literal count in
// the first test.
constexpr int kPublishedCount = static_cast<int>(sizeof(kPublished) / sizeof(kPublished[0]));

// Maps the published word to the numeric kind. The numbers are compared both with the kind held in
// a registry entry and with the kind the type lookup writes out, so they have to follow the
// registry's numbering.
int kindCode(const char* kind) {
  if (std::strcmp(kind, "scalar") == 0) return 0;
  if (std::strcmp(kind, "collection") == 0) return 1;
  if (std::strcmp(kind, "array") == 0) return 2;
  if (std::strcmp(kind, "string") == 0) return 3;
  // A word outside the four gets its own value, so a mistyped row is not taken for a scalar, whose
  // code is 0.
  return -1;
}

// Turns one side of a range into a float. Going through strtof gives the nearest float to the
// decimal text, which is what allows exact comparison later, even for bounds such as 0.1 that have
// no exact binary form.
float bound(const std::string& text) {
  // This word needs its own case because strtof finds no number in it and would return 0.
  if (text == "FLT_MAX") return FLT_MAX;
  // Text that does not start with a number also yields 0 here with no error, so a spelling slip in
  // a range would read as a bound of 0.
  return std::strtof(text.c_str(), nullptr);
}

// Ids for which the range lookup answers -8 instead of -6. They are listed by id because the
// string kind alone does not decide it: 10304 is a string too, but it is expected to answer -6
// like any other id without a range.
bool isTextWithoutRange(int id) {
  return id == 446 || id == 802 || id == 901 || id == 11000 || id == 11001 || id == 11002 ||
         id == 11003;
}

// Shows that the two id sets are equal by checking both directions: each published id must be
// found in the registry, and each registry entry must appear among the published ids. One
// direction alone would let extra entries through on the other side.
TEST(PropertyRegistry, KnowsExactlyThePublishedIds) {
  // Pins the transcription itself. Without this number, a row lost from the table and from the
  // registry together would go unnoticed. A deliberate addition has to change it, and also the
  // typed and ranged totals further down if the new row has a type or a range.
  ASSERT_EQ(kPublishedCount, 304);
  // Filled by the first loop and read by the second, so the order of the two loops matters.
  std::set<int> ids;
  for (const PublishedRow& row : kPublished) {
    // The second member of insert's result is false when the id was already in the set, so this
    // catches a row entered twice.
    EXPECT_TRUE(ids.insert(row.id).second) << row.id;
    const zuPropertyInfo* e = zuPropertyRegistry_Find(row.id);
    // Has to be an ASSERT, because the next lines dereference the entry and a missing id would
    // otherwise crash the test instead of failing it.
    ASSERT_NE(e, nullptr) << row.id;
    // A search that returned a neighbouring entry for an id would pass the null check, but not
    // this one.
    EXPECT_EQ(e->id, row.id);
    // The registry entry carries the kind for untyped ids as well: 446 must hold 3 here, although
    // the type lookup reports kind 0 for it.
    EXPECT_EQ(e->kind, kindCode(row.kind)) << row.id;
  }
  // Walks the registry by position, not by id. The result is dereferenced directly, so every index
  // from 0 to kZuPropertyCount - 1 has to give an entry.
  for (int i = 0; i < kZuPropertyCount; ++i)
    EXPECT_EQ(ids.count(zuPropertyRegistry_At(i)->id), 1u);
  // The count is the first index past the end. Together with -1 below, it fixes that positions
  // outside the registry give null on both sides.
  EXPECT_EQ(zuPropertyRegistry_At(kZuPropertyCount), nullptr);
  EXPECT_EQ(zuPropertyRegistry_At(-1), nullptr);
  // The samples surround the real ids: 0 and 100 lie below the smallest id, 101, while 1527 and
  // 9999 fall into gaps between groups. 10099 is one short of 10100, 20000 is above the largest
  // id, 11003, and -101 is a real id with its sign flipped. A lookup that settled for the nearest
  // id or dropped the sign would fail here.
  for (int unknown : {0, 100, 527 + 1000, 9999, 10099, 20000, -101})
    EXPECT_EQ(zuPropertyRegistry_Find(unknown), nullptr) << unknown;
}

// Runs every published row through the type lookup, which has two outcomes: -6 with all three
// outputs set to 0 for an id without a type code, or 1 with the code, the kind and the read-only
// flag.
TEST(PropertyRegistry, TypeLookupAnswersPerId) {
  // Counts the rows that reach the typed branch, so the total can be checked after the loop.
  int typed = 0;
  for (const PublishedRow& row : kPublished) {
    // None of the expected answers is -1, so a lookup that returned without writing an output
    // would be noticed in either branch.
    int type = -1, kind = -1, readOnly = -1;
    const int r = zuEngineManager_GetPropertyType(row.id, &type, &kind, &readOnly);
    // The row alone decides which branch applies, not the return value, so a lookup that wrongly
    // answers -6 for a typed id still fails.
    if (std::strcmp(row.type, "-") == 0) {
      EXPECT_EQ(r, -6) << row.id;
      // These zeros look the same as a writable scalar of type 0, which is what 101 reports. Only
      // the return code tells them apart, so a caller has to check it before using the outputs.
      EXPECT_EQ(type, 0);
      EXPECT_EQ(kind, 0);
      EXPECT_EQ(readOnly, 0);
      continue;
    }
    ++typed;
    EXPECT_EQ(r, 1) << row.id;
    // For 1201 the text "3" becomes 3, and the row expects kind 1 and a read-only flag of 0. For
    // 1202 the code is 4 and the flag is 1.
    EXPECT_EQ(type, std::atoi(row.type)) << row.id;
    EXPECT_EQ(kind, kindCode(row.kind)) << row.id;
    // Anything other than RO counts as writable. The one row with access "-", 10005, has no type
    // code and so never gets this far.
    EXPECT_EQ(readOnly, std::strcmp(row.access, "RO") == 0 ? 1 : 0) << row.id;
  }
  // Guards against rows leaving the typed branch quietly: if a code were changed to "-" both here
  // and in the registry, each row would still agree, but this total would not.
  EXPECT_EQ(typed, 140);
}

// Checks the published limits for every id. Unlike the type lookup, which zeroes its outputs on
// failure, the range lookup must leave them as they were when there is no range to report.
TEST(PropertyRegistry, RangeLookupAnswersPerId) {
  int ranged = 0;
  for (const PublishedRow& row : kPublished) {
    // A value that is no bound in the table, so an output left unwritten cannot be mistaken for a
    // real limit. Zero would not do, because it is a common lower bound.
    float lo = -12345.0f, hi = -12345.0f;
    const int r = zuEngineManager_Property_GetValueMinMax(row.id, &lo, &hi);
    // Copied into a std::string so that it can be compared by content and split with find and
    // substr.
    const std::string range = row.range;
    if (range == "-") {
      // There are two refusals: -8 for the text ids listed in isTextWithoutRange, and -6 for the
      // other ids that have no range.
      EXPECT_EQ(r, isTextWithoutRange(row.id) ? -8 : -6) << row.id;
      // Both outputs are checked, so a lookup that wrote one of them before refusing would fail.
      EXPECT_EQ(lo, -12345.0f);
      EXPECT_EQ(hi, -12345.0f);
      continue;
    }
    ++ranged;
    // The separator is two dots in a row, so the single dot of a decimal does not match: in
    // "0.1..0.9" it is found at position 3. Starting at 1 leaves at least one character for the
    // lower bound.
    const size_t dots = range.find("..", 1);
    // Stops the test on a row without a separator. Carrying on would call substr with npos + 2,
    // which wraps round to 1 and would parse the wrong part of the text.
    ASSERT_NE(dots, std::string::npos) << row.id;
    EXPECT_EQ(r, 1) << row.id;
    // The lower bound is the text before the separator: for "-90..90" this is the first three
    // characters, giving -90. The minus sign is part of the number and is not confused with the
    // lone "-" handled above.
    EXPECT_EQ(lo, bound(range.substr(0, dots))) << row.id;
    // Skips the two dots, so "0.1..0.9" is cut from position 5 and gives 0.9. The comparison is
    // exact, so the registry has to hold the same nearest float as the parsed text.
    EXPECT_EQ(hi, bound(range.substr(dots + 2))) << row.id;
  }
  // Serves the range test as the typed total serves the type test. The two numbers differ because
  // having a range and having a type code are separate properties of a row.
  EXPECT_EQ(ranged, 188);
}

// Goes through all rows, not only the strings, so an id that wrongly reported a buffer would be
// caught whatever its kind.
TEST(PropertyRegistry, BufferSizeOnlyForFixedTextFields) {
  for (const PublishedRow& row : kPublished) {
    // Must still be -1 after a refusal, because the lookup writes the size only when it has one.
    int size = -1;
    const int r = zuEngineManager_Property_GetValueMaxBufferSize(row.id, &size);
    // The ids are spelled out because neither the kind nor the range answer selects them. 11001
    // and 11002 are strings and also answer -8 to the range lookup, yet they have no fixed size,
    // and 10304 is a string that has none either.
    const bool fixed = row.id == 446 || row.id == 802 || row.id == 901 || row.id == 11000 ||
                       row.id == 11003;
    // A missing buffer has its own code, -7, distinct from the -6 and -8 of the range lookup.
    EXPECT_EQ(r, fixed ? 1 : -7) << row.id;
    // The five ids share one size, so a change to a single field's length would need a size for
    // each row here.
    EXPECT_EQ(size, fixed ? 256 : -1) << row.id;
  }
}

// Passes one null output at a time with ids that would otherwise succeed, so the null pointer is
// the only possible reason for the refusal. The last calls then turn to an id that doesn't exist.
TEST(PropertyRegistry, LookupsRefuseNullOutputs) {
  // The value 7 differs from what id 101 would produce, which is 0 for each of the three outputs,
  // so a write made before the refusal would show.
  int a = 7, b = 7, c = 7;
  float lo = 0, hi = 0;
  EXPECT_EQ(zuEngineManager_GetPropertyType(101, nullptr, &b, &c), -2);
  // The pointers have to be checked before anything is stored. A lookup that filled the outputs in
  // turn and stopped at the null one would have changed b by now.
  EXPECT_EQ(b, 7);
  EXPECT_EQ(zuEngineManager_GetPropertyType(101, &a, nullptr, &c), -2);
  EXPECT_EQ(zuEngineManager_GetPropertyType(101, &a, &b, nullptr), -2);
  // Covers the two calls above that received a valid pointer to a along with a null in another
  // place.
  EXPECT_EQ(a, 7);
  // 101 has the range 0..100, so without the null pointer this call would succeed. The next line
  // repeats it with the other output missing.
  EXPECT_EQ(zuEngineManager_Property_GetValueMinMax(101, nullptr, &hi), -2);
  EXPECT_EQ(zuEngineManager_Property_GetValueMinMax(101, &lo, nullptr), -2);
  // Uses 446 because it is one of the few ids with a buffer size. With 101 the call would have a
  // second reason to fail, and the -2 would prove less.
  EXPECT_EQ(zuEngineManager_Property_GetValueMaxBufferSize(446, nullptr), -2);
  // Unknown ids: the same answers as known ids without a type, range or buffer.
  EXPECT_EQ(zuEngineManager_GetPropertyType(99, &a, &b, &c), -6);
  // The same -6 as for a known id without a range. The answer therefore does not reveal whether an
  // id exists, and zuPropertyRegistry_Find is the way to ask that.
  EXPECT_EQ(zuEngineManager_Property_GetValueMinMax(99, &lo, &hi), -6);
  // Likewise -7 means only that there is no fixed buffer, as it does for 101.
  EXPECT_EQ(zuEngineManager_Property_GetValueMaxBufferSize(99, &a), -7);
}

// Spells out rows that look like mistakes and are easily tidied away by accident. The loops above
// cover the same ids, but a failure here names the exact case and the reason it was kept.
TEST(PropertyRegistry, PublishedOddities) {
  int type, kind, ro;
  // Typed although the scalar access refuses it.
  ASSERT_EQ(zuEngineManager_GetPropertyType(527, &type, &kind, &ro), 1);
  // By its type answer, 527 looks like an ordinary writable scalar: the kind is 0 and so is the
  // read-only flag. Nothing in these outputs hints at the refusal, so a caller cannot rely on them
  // to predict whether access will work.
  EXPECT_EQ(type, 28);
  EXPECT_EQ(kind, 0);
  EXPECT_EQ(ro, 0);
  // Known to the range lookup only.
  float lo = 1, hi = 1;
  // Both variables start at 1, so the zeros expected below prove that the lookup wrote them and
  // did not merely return success.
  EXPECT_EQ(zuEngineManager_Property_GetValueMinMax(10005, &lo, &hi), 1);
  // The published range is "0..0", a range with a single value. It is reported with code 1 and
  // must not be treated as if there were no range.
  EXPECT_EQ(lo, 0.0f);
  EXPECT_EQ(hi, 0.0f);
  // The same id has no type code, so the two lookups disagree about it on purpose.
  EXPECT_EQ(zuEngineManager_GetPropertyType(10005, &type, &kind, &ro), -6);
  // The thread count's range says 0..1 although the worker team takes 1..8.
  ASSERT_EQ(zuEngineManager_Property_GetValueMinMax(216, &lo, &hi), 1);
  // This pins the limit as published. Widening it to match the worker team would break both this
  // check and the row for 216 in the table.
  EXPECT_EQ(hi, 1.0f);
  // 1427 carries the code of the scale preset.
  ASSERT_EQ(zuEngineManager_GetPropertyType(1427, &type, &kind, &ro), 1);
  // The table gives code 30 to 10006 as well, so a type code does not identify a single property.
  EXPECT_EQ(type, 30);
  // 2^32 - 1 is published as 4294967296.
  ASSERT_EQ(zuEngineManager_Property_GetValueMinMax(470, &lo, &hi), 1);
  // A float has 24 significant bits, and just below 2^32 its values are 256 apart. 4294967295
  // cannot be held and rounds to 4294967296, so the limit read as a float is one higher than the
  // largest 32-bit value.
  EXPECT_EQ(hi, 4294967296.0f);
}

// Pairs an id with the exact spelling of its constant, for checking the registry's id-to-name
// lookup.
struct NamedId {
  int id;
  const char* name;
};
// Grouped by subject, not sorted, since each entry is looked up on its own. Names of the PARAM
// form end in their own id, as I_PROP_BLOB_PARAM_301 does for 301, so the number and the text have
// to be changed together.
const NamedId kNames[] = {
    {10006, "I_PROP_VIDEO_SCALE_FACTOR"},
    {10019, "I_PROP_VIDEO_SCALE_VALUE"},
    {10008, "I_PROP_VIDEO_SCALE_MODE"},
    {10003, "I_PROP_INPUT_FRAME_RATE"},
    {10000, "I_PROP_PROCESSING_FPS"},
    {227, "I_PROP_AUX_MASK_DATA"},
    {802, "I_PROP_IGNORE_MASK_PATH_STRING"},
    {903, "I_PROP_CREATE_VALUE_IMAGE_WIDTH"},
    {904, "I_PROP_CREATE_VALUE_IMAGE_HEIGHT"},
    {1105, "I_PROP_3D_PERSPECTIVE_ENABLED"},
    {1116, "I_PROP_3D_PERSPECTIVE_MODEL_RECTS_ARRAY"},
    {1118, "I_PROP_3D_PERSPECTIVE_PARAM_1118"},
    {1119, "I_PROP_3D_PERSPECTIVE_PARAM_1119"},
    {1120, "I_PROP_3D_PERSPECTIVE_PARAM_1120"},
    {10010, "I_PROP_CAMERA_VIEW"},
    {10012, "I_PROP_IGNORE_MASK_DATA"},
    {10013, "I_PROP_IGNORE_MASK_ENABLED"},
    {10014, "I_PROP_SCENE_TYPE"},
    {10015, "I_PROP_CAMERA_ANGLE"},
    {10016, "I_PROP_ENGINE_PARAM_10016"},
    {10018, "I_PROP_ENGINE_PARAM_10018"},
    {10021, "I_PROP_CAMERA_FIELD_OF_VIEW"},
    {10024, "I_PROP_SENSOR_TYPE"},
    {10001, "I_PROP_FG_MASK_IMAGE"},
    {10002, "I_PROP_BACKGROUND_IMAGE"},
    {10005, "I_PROP_ENGINE_PARAM_10005"},
    {10020, "I_PROP_FRAME_BGR_IMAGE"},
    {10025, "I_PROP_FRAME_DIFF_IMAGE"},
    {10100, "I_PROP_DEBUG_IMAGES_ARRAY"},
    {10300, "I_PROP_INTERNAL_RESOLUTION_WIDTH"},
    {10301, "I_PROP_INTERNAL_RESOLUTION_HEIGHT"},
    {10302, "I_PROP_INPUT_RESOLUTION_WIDTH"},
    {10303, "I_PROP_INPUT_RESOLUTION_HEIGHT"},
    {10304, "I_PROP_STATUS_STRING"},
    {216, "I_PROP_DETECTION_THREAD_NUM"},
    {446, "I_PROP_VALIDATE_PATH_STRING"},
    {900, "I_PROP_WORK_MODE"},
    {901, "I_PROP_DATA_DIRECTORY_STRING"},
    {10030, "I_PROP_SIMD_ENABLED"},
    {10031, "I_PROP_SIMD_AVAILABLE"},
    {10101, "I_PROP_MODEL_LOAD_LOG_ENABLED"},
    {11000, "I_PROP_TEXT_1_STRING"},
    {11001, "I_PROP_RAW_FRAME_DUMP_PREFIX_STRING"},
    {11002, "I_PROP_PROCESSED_FRAME_DUMP_PREFIX_STRING"},
    {11003, "I_PROP_TEXT_2_STRING"},
    {800, "I_PROP_PREPROC_PARAM_800"},
    {801, "I_PROP_PREPROC_PARAM_801"},
    {803, "I_PROP_PREPROC_PARAM_803"},
    {2000, "I_PROP_IMAGE_EQUALIZER_ENABLED"},
    {2001, "I_PROP_IMAGE_EQUALIZER_METHOD"},
    {10026, "I_PROP_PREPROC_PARAM_10026"},
    {101, "I_PROP_SENSITIVITY"},
    {102, "I_PROP_FG_PARAM_102"},
    {103, "I_PROP_FG_EXTRACTOR_MODE"},
    {109, "I_PROP_SHADOW_PARAM_109"},
    {114, "I_PROP_FG_EXTRACTOR_TYPE"},
    {121, "I_PROP_SHADOW_PARAM_121"},
    {122, "I_PROP_FG_EXTRACTION_ENABLED"},
    {123, "I_PROP_FG_PARAM_123"},
    {155, "I_PROP_FG_PARAM_155"},
    {158, "I_PROP_FG_PARAM_158"},
    {159, "I_PROP_FG_PARAM_159"},
    {160, "I_PROP_FG_TEXTURE_ENABLED"},
    {161, "I_PROP_FG_PARAM_161"},
    {162, "I_PROP_ABFG_PARAM_162"},
    {201, "I_PROP_BG_INITIAL_LEARN_TIME"},
    {202, "I_PROP_BG_LEARN_EMPTY_SCENE"},
    {203, "I_PROP_BG_CONTINUOUS_LEARNING"},
    {204, "I_PROP_BG_CONTINUOUS_LEARN_TIME"},
    {205, "I_PROP_BG_CONTINUOUS_LEARN_DELAY"},
    {206, "I_PROP_FG_PARAM_206"},
    {209, "I_PROP_BG_CHECK_FOR_LIGHT_CHANGES"},
    {211, "I_PROP_BG_CHECK_FOR_CTD"},
    {213, "I_PROP_BG_LEARN_STATIONARY_OBJS"},
    {214, "I_PROP_BG_LEARN_STAT_OBJS_SPEED"},
    {215, "I_PROP_FG_SCENE_PRESET"},
    {217, "I_PROP_FG_PARAM_217"},
    {218, "I_PROP_FG_PARAM_218"},
    {219, "I_PROP_FG_PARAM_219"},
    {220, "I_PROP_FG_PARAM_220"},
    {221, "I_PROP_FG_PARAM_221"},
    {222, "I_PROP_FG_PARAM_222"},
    {223, "I_PROP_BG_GHOST_OBJ_SUPPRESSION_ENABLED"},
    {224, "I_PROP_BG_GHOST_OBJ_SUPPRESSION_TIME"},
    {225, "I_PROP_FG_PARAM_225"},
    {226, "I_PROP_FG_PARAM_226"},
    {228, "I_PROP_ABFG_PARAM_228"},
    {229, "I_PROP_ABFG_PARAM_229"},
    {230, "I_PROP_ABFG_PARAM_230"},
    {231, "I_PROP_ABFG_PARAM_231"},
    {232, "I_PROP_FG_PARAM_232"},
    {233, "I_PROP_ABFG_PARAM_233"},
    {234, "I_PROP_ABFG_PARAM_234"},
    {10007, "I_PROP_BG_LEARN_STATE"},
    {10011, "I_PROP_STATUS_INDICATOR_ENABLED"},
    {128, "I_PROP_CAMERA_CHECK_ENABLED"},
    {129, "I_PROP_CAMERA_CHECK_SENSITIVITY"},
    {130, "I_PROP_CAMERA_CHECK_PARAM_130"},
    {131, "I_PROP_CAMERA_CHECK_LIGHTSOFF_REQ"},
    {132, "I_PROP_CAMERA_CHECK_LIGHTSON_REQ"},
    {133, "I_PROP_CAMERA_CHECK_PARAM_133"},
    {134, "I_PROP_CAMERA_CHECK_SCENECHANGE_REQ"},
    {210, "I_PROP_LIGHT_CHANGE_SENSITIVITY"},
    {212, "I_PROP_LIGHT_CHANGE_DETECTOR_ENABLED"},
    {301, "I_PROP_BLOB_PARAM_301"},
    {302, "I_PROP_BLOB_PARAM_302"},
    {303, "I_PROP_BLOB_PARAM_303"},
    {304, "I_PROP_BLOB_PARAM_304"},
    {305, "I_PROP_BLOB_PARAM_305"},
    {311, "I_PROP_BLOB_PARAM_311"},
    {312, "I_PROP_BLOB_PARAM_312"},
    {313, "I_PROP_BLOB_PARAM_313"},
    {314, "I_PROP_BLOB_PARAM_314"},
    {317, "I_PROP_BLOB_PARAM_317"},
    {318, "I_PROP_BLOB_PARAM_318"},
    {402, "I_PROP_OBJMGR_PARAM_402"},
    {456, "I_PROP_OBJ_BLOB_MERGE_ENABLED"},
    {476, "I_PROP_OBJMGR_PARAM_476"},
    {478, "I_PROP_OBJMGR_PARAM_478"},
    {403, "I_PROP_VALID_PARAM_403"},
    {404, "I_PROP_VALID_PARAM_404"},
    {405, "I_PROP_VALID_PARAM_405"},
    {406, "I_PROP_VALID_PARAM_406"},
    {407, "I_PROP_VALID_PARAM_407"},
    {408, "I_PROP_VALID_PARAM_408"},
    {421, "I_PROP_OBJ_OTHER_WIDTH_MIN"},
    {422, "I_PROP_OBJ_OTHER_WIDTH_MAX"},
    {423, "I_PROP_OBJ_OTHER_HEIGHT_MIN"},
    {424, "I_PROP_OBJ_OTHER_HEIGHT_MAX"},
    {429, "I_PROP_VALID_PARAM_429"},
    {430, "I_PROP_VALID_PARAM_430"},
    {431, "I_PROP_VALID_PARAM_431"},
    {432, "I_PROP_VALID_PARAM_432"},
    {433, "I_PROP_VALID_PARAM_433"},
    {434, "I_PROP_VALID_PARAM_434"},
    {435, "I_PROP_VALID_PARAM_435"},
    {436, "I_PROP_VALID_PARAM_436"},
    {437, "I_PROP_VALID_PARAM_437"},
    {438, "I_PROP_VALID_PARAM_438"},
    {439, "I_PROP_VALID_PARAM_439"},
    {440, "I_PROP_VALID_PARAM_440"},
    {441, "I_PROP_VALID_PARAM_441"},
    {442, "I_PROP_VALID_PARAM_442"},
    {443, "I_PROP_VALID_PARAM_443"},
    {444, "I_PROP_VALID_PARAM_444"},
    {445, "I_PROP_VALID_PARAM_445"},
    {447, "I_PROP_VALID_PARAM_447"},
    {448, "I_PROP_VALID_PARAM_448"},
    {449, "I_PROP_VALID_PARAM_449"},
    {450, "I_PROP_VALID_PARAM_450"},
    {451, "I_PROP_VALID_PARAM_451"},
    {452, "I_PROP_VALID_PARAM_452"},
    {453, "I_PROP_VALID_PARAM_453"},
    {454, "I_PROP_VALID_PARAM_454"},
    {455, "I_PROP_VALID_PARAM_455"},
    {462, "I_PROP_VALID_PARAM_462"},
    {463, "I_PROP_VALID_PARAM_463"},
    {464, "I_PROP_VALID_PARAM_464"},
    {465, "I_PROP_VALID_PARAM_465"},
    {467, "I_PROP_OBJ_VALID_BY_OBJ_CLASS"},
    {470, "I_PROP_NEXT_OUTPUT_ID"},
    {471, "I_PROP_OUTPUT_ID_MAPPING_ENABLED"},
    {475, "I_PROP_VALID_PARAM_475"},
    {477, "I_PROP_VALID_PARAM_477"},
    {479, "I_PROP_VALID_PARAM_479"},
    {480, "I_PROP_VALID_PARAM_480"},
    {481, "I_PROP_VALID_PARAM_481"},
    {482, "I_PROP_VALID_PARAM_482"},
    {483, "I_PROP_VALID_PARAM_483"},
    {484, "I_PROP_VALID_PARAM_484"},
    {400, "I_PROP_TRACKER_PARAM_400"},
    {401, "I_PROP_OBJ_DOUBT_MSEC"},
    {500, "I_PROP_TRACKER_PARAM_500"},
    {501, "I_PROP_TRACKER_PARAM_501"},
    {502, "I_PROP_TRACKER_PARAM_502"},
    {504, "I_PROP_TRACKER_PARAM_504"},
    {506, "I_PROP_TRACKER_PARAM_506"},
    {507, "I_PROP_TRACKER_TYPE"},
    {508, "I_PROP_TRACKER_PARAM_508"},
    {509, "I_PROP_TRACKER_PARAM_509"},
    {510, "I_PROP_TRACKER_PARAM_510"},
    {511, "I_PROP_TRACKER_PARAM_511"},
    {512, "I_PROP_TRACKER_PARAM_512"},
    {513, "I_PROP_TRACKER_PARAM_513"},
    {516, "I_PROP_TRACKER_PARAM_516"},
    {519, "I_PROP_TRACKER_PARAM_519"},
    {520, "I_PROP_TRACKER_PARAM_520"},
    {521, "I_PROP_TRACKER_PARAM_521"},
    {522, "I_PROP_TRACKER_PARAM_522"},
    {525, "I_PROP_OBJ_DESCRIPTOR_PARAM_525"},
    {526, "I_PROP_TRACKER_PARAM_526"},
    {527, "I_PROP_TRACKER_ADVANCED_SPLIT_ENABLED"},
    {1004, "I_PROP_TRK_ENTERED_EXITED_ENABLED"},
    {1000, "I_PROP_EVENT_MANAGER_MODE"},
    {1001, "I_PROP_EVENTS_ENABLED"},
    {1002, "I_PROP_MIN_TIME_BW_EVENTS"},
    {1003, "I_PROP_SINGLE_EVENTS_ENABLED"},
    {1005, "I_PROP_EVENT_KEEP_TIME"},
    {600, "I_PROP_TUNE_HOLD"},
    {602, "I_PROP_TUNE_LEVEL"},
    {604, "I_PROP_TUNE_ENABLED"},
    {530, "I_PROP_WRONG_DIRECTION_ENABLED"},
    {534, "I_PROP_WRONG_DIRECTION_METHOD"},
    {535, "I_PROP_WRONG_DIRECTION_DETECTOR_COLLECTION"},
    {1100, "I_PROP_FALL_DETECTOR_ENABLED"},
    {1101, "I_PROP_FALL_DETECTOR_METHOD"},
    {1102, "I_PROP_FALL_DETECTOR_MIN_DUR_TIME"},
    {1103, "I_PROP_FALL_DETECTOR_PARAM_1103"},
    {1104, "I_PROP_FALL_DETECTOR_PARAM_1104"},
    {1114, "I_PROP_FALL_DETECTOR_ABNORMAL_ENABLED"},
    {1115, "I_PROP_FALL_DETECTOR_RUNNING_ENABLED"},
    {1117, "I_PROP_FALL_DETECTOR_RUNNING_SPEED_THR"},
    {1201, "I_PROP_INTRUSION_DETECTOR_COLLECTION"},
    {1202, "I_PROP_INTRUSION_DETECTOR_DATA_COLLECTION"},
    {1203, "I_PROP_INTRUSION_DETECTOR_MIN_INSIDE_PERC"},
    {1204, "I_PROP_INTRUSION_DETECTOR_ENABLED"},
    {1205, "I_PROP_INTRUSION_DETECTOR_MODE"},
    {1310, "I_PROP_COUNTER_LINE_COLLECTION"},
    {1311, "I_PROP_COUNTER_LINE_DATA_COLLECTION"},
    {1332, "I_PROP_COUNTER_ENABLED"},
    {1500, "I_PROP_CROWD_DETECTOR_TYPE"},
    {1501, "I_PROP_CROWD_DETECTOR_IN_DATA"},
    {1502, "I_PROP_CROWD_DETECTOR_OUT_DATA"},
    {1503, "I_PROP_CROWD_DETECTOR_ENABLED"},
    {1504, "I_PROP_CROWD_DETECTOR_DURATION"},
    {1505, "I_PROP_CROWD_DETECTOR_MINAREA"},
    {1506, "I_PROP_CROWD_DETECTOR_MINOBJS"},
    {1700, "I_PROP_AD_MONITOR_ENABLED"},
    {1701, "I_PROP_AD_MONITOR_COLLECTION"},
    {1702, "I_PROP_AD_MONITOR_DATA_COLLECTION"},
    {1706, "I_PROP_AD_MONITOR_TYPE"},
    {1801, "I_PROP_QUEUE_DETECTOR_ENABLED"},
    {1802, "I_PROP_QUEUE_DETECTOR_COLLECTION"},
    {1803, "I_PROP_QUEUE_DETECTOR_DATA_COLLECTION"},
    {1901, "I_PROP_EVENT_STATISTICS_ENABLED"},
    {1902, "I_PROP_EVENT_STATISTICS_DATA"},
    {2200, "I_PROP_SPEED_ENABLED"},
    {2201, "I_PROP_SPEED_DETECTOR_COLLECTION"},
    {2400, "I_PROP_SERVICE_MONITOR_ENABLED"},
    {2401, "I_PROP_SERVICE_MONITOR_COLLECTION"},
    {2402, "I_PROP_SERVICE_MONITOR_DATA_COLLECTION"},
    {10200, "I_PROP_HEATMAP_ENABLED"},
    {10201, "I_PROP_HEATMAP_IN_DATA_COLLECTION"},
    {10202, "I_PROP_HEATMAP_OUT_DATA_COLLECTION"},
    {1401, "I_PROP_OBJ_CLASS_ENABLED"},
    {1406, "I_PROP_OBJ_CLASS_MASK"},
    {1407, "I_PROP_OBJ_CLASS_DETECTORS_PER_SAMPLE"},
    {1408, "I_PROP_OBJ_CLASS_SAMPLING_PERIOD"},
    {1409, "I_PROP_OBJ_CLASS_CONTINUOUS_ENABLED"},
    {1410, "I_PROP_OBJ_CLASS_AREA_EXPANSION_PERC"},
    {1411, "I_PROP_OBJ_CLASS_QUALITY_PROFILE"},
    {1412, "I_PROP_OBJ_CLASS_CPU_QUOTA"},
    {1413, "I_PROP_OBJ_CLASS_DECISION_CONFIDENCE"},
    {1416, "I_PROP_OBJ_CLASS_PARAM_1416"},
    {1417, "I_PROP_OBJ_CLASS_PARAM_1417"},
    {1418, "I_PROP_OBJ_CLASS_PARAM_1418"},
    {1419, "I_PROP_OBJ_CLASS_PARAM_1419"},
    {1420, "I_PROP_OBJ_CLASS_PARAM_1420"},
    {1423, "I_PROP_OBJ_CLASS_PARAM_1423"},
    {1424, "I_PROP_OBJ_CLASS_PARAM_1424"},
    {1426, "I_PROP_OBJ_CLASS_MODEL_SELECT"},
    {1427, "I_PROP_OBJ_CLASS_WORKER_COUNT"},
    {1428, "I_PROP_OBJ_CLASS_QUEUE_CAPACITY"},
    {1429, "I_PROP_OBJ_CLASS_PARAM_1429"},
    {2300, "I_PROP_FACE_DETECTOR_ENABLED"},
    {2301, "I_PROP_FACE_DETECTOR_METHOD"},
    {2302, "I_PROP_FACE_DETECTOR_FACES_ARRAY"},
    {2303, "I_PROP_FACE_DETECTOR_MODE"},
    {2304, "I_PROP_FACE_DETECTOR_REGION"},
    {2305, "I_PROP_FACE_DETECTOR_BBOX_SCALE"},
    {2306, "I_PROP_FACE_DETECTOR_MIN_SIZE"},
    {2307, "I_PROP_FACE_DETECTOR_MAX_SIZE"},
    {2308, "I_PROP_SEPARATED_INFO_ARRAY"},
    {2310, "I_PROP_FACE_DETECTOR_PARAM_2310"},
    {2311, "I_PROP_FACE_DETECTOR_MODEL_SELECT"},
    {2312, "I_PROP_FACE_DETECTOR_PARAM_2312"},
    {1600, "I_PROP_MOTION_ENABLED"},
    {1602, "I_PROP_MOTION_GRID_SENSITIVITY"},
    {1604, "I_PROP_MOTION_GRID"},
    {1605, "I_PROP_MOTION_SMART_MOTION"},
    {1607, "I_PROP_MOTION_DETECTOR_COLLECTION"},
    {1608, "I_PROP_MOTION_DETECTOR_DATA_COLLECTION"},
    {2100, "I_PROP_ACTIVITY_ENABLED"},
    {2101, "I_PROP_ACTIVITY_PARAM_2101"},
    {2103, "I_PROP_ACTIVITY_PARAM_2103"},
    {2104, "I_PROP_ACTIVITY_PARAM_2104"},
    {2105, "I_PROP_ACTIVITY_PARAM_2105"},
    {2106, "I_PROP_ACTIVITY_PARAM_2106"},
    {2107, "I_PROP_ACTIVITY_PARAM_2107"},
    {2108, "I_PROP_ACTIVITY_PARAM_2108"},
    {2109, "I_PROP_ACTIVITY_PARAM_2109"},
    {2110, "I_PROP_ACTIVITY_PARAM_2110"},
    {2111, "I_PROP_ACTIVITY_PARAM_2111"},
    {2112, "I_PROP_ACTIVITY_DETECTOR_COLLECTION"},
    {2114, "I_PROP_ACTIVITY_DETECTOR_DATA_COLLECTION"},
    {2514, "I_PROP_ENABLE_OBJECT_LEFT_REMOVED"},
    {2515, "I_PROP_MIN_TIME_FOR_LEFT_EVENT"},
    {2517, "I_PROP_LEFT_REMOVED_SENSITIVITY"},
    {2518, "I_PROP_MIN_TIME_FOR_REMOVED_EVENT"},
    {2523, "I_PROP_LEFT_REMOVED_DETECTOR_COLLECTION"},
    {2527, "I_PROP_LEFT_REMOVED_ADVANCED_VALIDATION_ENABLED"},
    {2528, "I_PROP_LEFT_REMOVED_PARAM_2528"},
    {2529, "I_PROP_LEFT_REMOVED_PARAM_2529"},
    {2530, "I_PROP_LEFT_REMOVED_PARAM_2530"},
};

// Ties three things together: the names the registry returns, the spellings listed above, and the
// numeric values of the constants that callers compile against.
TEST(PropertyRegistry, NamesMatchTheHeaderAndTheTable) {
  // EXPECT_STREQ compares the characters, not the pointers. It also accepts a null pointer and
  // reports it as a mismatch, so an id that has lost its name fails without a crash.
  for (const NamedId& n : kNames) EXPECT_STREQ(zuPropertyRegistry_Name(n.id), n.name) << n.id;
  // An unknown id gives null, not an empty string, so a caller has to test the result before
  // printing it.
  EXPECT_EQ(zuPropertyRegistry_Name(99), nullptr);
  // The strings above cannot show that the constants exist or have the right values. These three
  // samples do: they stop compiling if a constant is renamed and fail if its number changes.
  EXPECT_EQ(I_PROP_SENSITIVITY, 101);
  EXPECT_EQ(I_PROP_3D_PERSPECTIVE_ENABLED, 1105);
  EXPECT_EQ(I_PROP_TEXT_2_STRING, 11003);
}

// Fixes the sequence in which the name table lists its ids. Code that walks the table by index
// sees exactly this order, so a new entry changes the position of everything after it unless it
// goes at the end.
TEST(PropertyRegistry, NameTableOrder) {
  // The order is neither ascending nor grouped by number: 10006 comes first and 101 is eighth. The
  // list is also shorter than the set of named ids, since 102 has a name in kNames but no place
  // here. Being absent from this table therefore does not mean having no name.
  const int expected[] = {
      10006, 10300, 10301, 10302, 10303, 10304, 10000, 101,   103,   213,   214,   202,
      203,   201,   204,   205,   211,   209,   216,   401,   467,   507,   527,   223,
      224,   10010, 10021, 10014, 10024, 421,   422,   423,   424,   1105,  1116,  1004,
      1002,  1003,  903,   904,   1201,  1202,  1203,  1204,  1205,  1310,  1311,  1332,
      10200, 10201, 10202, 128,   129,   134,   212,   210,   131,   132,   10012, 10013,
      1401,  1406,  1407,  1408,  1409,  1410,  1411,  1412,  1413,  2514,  2517,  2515,
      2518,  2523,  2527,  530,   534,   535,   1500,  1501,  1502,  1503,  1504,  1505,
      1506,  1700,  1701,  1702,  1706,  2400,  2401,  2402,  1100,  1102,  1114,  1115,
      1117,  1600,  1602,  1604,  1605,  1607,  1608,  2200,  2201,  901,   10030, 10031,
      2100,  2112,  2114,  2300,  2301,  2302,  2303,  2304,  2305,  2306,  2307};
  // Has to stop the test on a mismatch, because the loop below runs to kZuPropertyNameCount and
  // would read past the end of expected if the table were longer. The cast keeps both sides of the
  // comparison unsigned.
  ASSERT_EQ(sizeof(expected) / sizeof(expected[0]), static_cast<size_t>(kZuPropertyNameCount));
  std::set<int> seen;
  for (int i = 0; i < kZuPropertyNameCount; ++i) {
    // Appends the index on failure, which shows where the order first departs. After an insertion,
    // all later positions would be reported as well.
    EXPECT_EQ(zuPropertyRegistry_NameTableId(i), expected[i]) << i;
    // Every id in the table must also be known to the name lookup, so a walk by index never
    // arrives at an id without a name.
    EXPECT_NE(zuPropertyRegistry_Name(expected[i]), nullptr) << expected[i];
    // Rejects a repeated id in the expected list. Since the line above requires the table to equal
    // that list, the table has no repeats either.
    EXPECT_TRUE(seen.insert(expected[i]).second);
  }
  // One past the last index gives 0. No property has that id, as the lookup of 0 in the first test
  // shows, so 0 can mark the end for a caller that steps through the table.
  EXPECT_EQ(zuPropertyRegistry_NameTableId(kZuPropertyNameCount), 0);
}

}  // namespace
