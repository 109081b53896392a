/*
 * Exercises a keyed collection through its C interface, using callbacks that write each call into
 * a log, so the tests can check which callbacks ran and in what order as well as the stored
 * values. The fixture points a file-wide log pointer at its own vector, creates a collection of
 * pool-owning elements and releases it in teardown. A typical test adds elements, clears the log,
 * performs one operation, then compares log, keys and values. In these tests 1 means success and
 * -2 a missing argument, while the meaning of 0 and -1 depends on the call.
 */
#include "CommonClasses/zuCollection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zu_core/zu_memory_pool.h"

namespace {

// The host's record and the stored element: the element owns a pool block made by copyIn,
// so a missing or doubled cleanup shows in the pool's leak check or under the sanitizer.
struct HostRecord {
  int32_t value;
  // Passed on unchanged by validateRecord, so each record decides its own fate: 1 is accepted, 0
  // refused.
  int32_t acceptable;
};
struct Element {
  int32_t value;
  int32_t* owned;
};

// Set only between a fixture's SetUp and TearDown; while it is null, note() drops its message.
std::vector<std::string>* gLog = nullptr;
void note(const std::string& s) {
  if (gLog != nullptr) gLog->push_back(s);
}

void cleanupElement(void* e) {
  auto* el = static_cast<Element*>(e);
  note("cleanup " + std::to_string(el->value));
  // The block goes through a void* local because zuMemFree is handed the address of a void
  // pointer, and el->owned has another type.
  void* p = el->owned;
  zuMemFree(&p);
  el->owned = nullptr;
}
void validateRecord(const void* r, int* ok) {
  note("validate");
  *ok = static_cast<const HostRecord*>(r)->acceptable;
}
// Only value is written: the host never receives the owned pointer, and acceptable keeps what the
// caller put there.
void copyOutElement(const void* e, void* r) {
  note("copyOut");
  static_cast<HostRecord*>(r)->value = static_cast<const Element*>(e)->value;
}
void copyInRecord(const void* r, void* e) {
  auto* el = static_cast<Element*>(e);
  // Tells whether the collection handed over zeroed storage. Leftover bytes would log "copyIn
  // dirty" and fail the log comparisons.
  note(el->value == 0 && el->owned == nullptr ? "copyIn zeroed" : "copyIn dirty");
  el->value = static_cast<const HostRecord*>(r)->value;
  // The block repeats the inline value, so a test can later check that the block itself survived
  // and not just the element's bytes.
  el->owned = static_cast<int32_t*>(zuMemAlloc(sizeof(int32_t)));
  *el->owned = el->value;
}

// Travels through zuCollection_AddElement as the callback argument: the test sets result and
// target, onAdded fills keys and seenValue.
struct AddedCall {
  int result;
  std::vector<uint32_t> keys;
  zuCollection* target;  // the collection read from inside the callback
  int seenValue;
};
int onAdded(void* arg, uint32_t key) {
  auto* call = static_cast<AddedCall*>(arg);
  call->keys.push_back(key);
  // Looking the key up from inside the add shows whether the element is already stored when the
  // callback runs; -1 means it was not found.
  void* e = nullptr;
  call->seenValue = zuCollection_GetElementPtr(call->target, key, &e) == 1
                        ? static_cast<Element*>(e)->value
                        : -1;
  note("onAdded");
  return call->result;
}

class Collection : public ::testing::Test {
 protected:
  void SetUp() override {
    gLog = &log;
    // The callbacks go by position: cleanup, validate, copy out, copy in. The tests that pass
    // nullptr for some of them depend on this order.
    ASSERT_EQ(zuCollection_Create(&c, sizeof(Element), cleanupElement, validateRecord,
                                  copyOutElement, copyInRecord),
              1);
  }
  void TearDown() override {
    // Release comes before gLog is reset, because a cleanup that it runs still calls note(). The
    // check covers a create that failed.
    if (c != nullptr) zuCollection_Release(&c);
    gLog = nullptr;
  }
  // A failed ASSERT leaves only this helper; the calling test carries on.
  void add(uint32_t key, int32_t value) {
    const HostRecord r{value, 1};
    ASSERT_EQ(zuCollection_AddElement(&r, key, c, nullptr, nullptr), 1);
  }
  // Returns -1 for an absent key, so tests that use it must not store -1 as a value.
  int valueOf(uint32_t key) {
    void* e = nullptr;
    if (zuCollection_GetElementPtr(c, key, &e) != 1) return -1;
    return static_cast<Element*>(e)->value;
  }
  std::vector<uint32_t> keys() {
    // Room for 64 keys is far more than these tests store; n comes back as the number written.
    uint32_t k[64];
    int n = 0;
    zuCollection_GetKeys(c, 64, k, &n);
    return std::vector<uint32_t>(k, k + n);
  }
  std::vector<std::string> log;
  zuCollection* c = nullptr;
};

TEST_F(Collection, ElevenElementsGrowTheMapFromTenToTwenty) {
  EXPECT_EQ(c->map->capacity, 10);
  for (uint32_t key = 1; key <= 11; ++key) add(key, static_cast<int32_t>(key * 10));
  // The first ten keys fill the initial capacity, and the eleventh forces the map from 10 to 20.
  EXPECT_EQ(c->map->capacity, 20);
  int n = 0;
  ASSERT_EQ(zuCollection_GetSize(c, &n), 1);
  EXPECT_EQ(n, 11);
  EXPECT_EQ(valueOf(11), 110);
}

TEST_F(Collection, AddRunsValidateThenCopyInOnAZeroedElement) {
  const HostRecord r{5, 1};
  ASSERT_EQ(zuCollection_AddElement(&r, 3, c, nullptr, nullptr), 1);
  EXPECT_EQ(log, (std::vector<std::string>{"validate", "copyIn zeroed"}));
  EXPECT_EQ(valueOf(3), 5);
}

TEST_F(Collection, ReplacingAnElementCleansTheOldOneOnceAndKeepsItsPlace) {
  add(1, 10);
  add(2, 20);
  add(3, 30);
  log.clear();
  const HostRecord r{21, 1};
  ASSERT_EQ(zuCollection_AddElement(&r, 2, c, nullptr, nullptr), 1);
  // The old element is cleaned only after the new one has been built, so "cleanup 20" comes last.
  EXPECT_EQ(log, (std::vector<std::string>{"validate", "copyIn zeroed", "cleanup 20"}));
  EXPECT_EQ(keys(), (std::vector<uint32_t>{1, 2, 3}));
  EXPECT_EQ(valueOf(2), 21);

  // SetElement of a ready element: cleanup of the old one first, then the byte copy.
  log.clear();
  // The byte copy hands the block to the collection, so the test does not free it. Its contents
  // are left unset because nothing here reads them.
  Element e{22, static_cast<int32_t*>(zuMemAlloc(4))};
  ASSERT_EQ(zuCollection_SetElement(c, &e, 2), 1);
  EXPECT_EQ(log, (std::vector<std::string>{"cleanup 21"}));
  EXPECT_EQ(valueOf(2), 22);
  EXPECT_EQ(zuCollection_SetElement(c, nullptr, 2), -2);
  EXPECT_EQ(zuCollection_SetElement(nullptr, &e, 2), -2);
  EXPECT_EQ(valueOf(2), 22);
}

TEST_F(Collection, RefusalsByValidateChangeNothing) {
  add(1, 10);
  log.clear();
  // An equal count after the refusals shows that neither attempt left a pool block behind.
  const uint32_t blocks = zuMemLiveBlocks();
  const HostRecord refused{99, 0};
  AddedCall call{1, {}, c, 0};
  // Key 1 exists and key 2 does not, so both the replacing and the inserting path are refused.
  EXPECT_EQ(zuCollection_AddElement(&refused, 1, c, onAdded, &call), -1);
  EXPECT_EQ(zuCollection_AddElement(&refused, 2, c, onAdded, &call), -1);
  EXPECT_EQ(zuMemLiveBlocks(), blocks);
  EXPECT_TRUE(call.keys.empty());
  EXPECT_EQ(valueOf(1), 10);
  EXPECT_EQ(keys(), (std::vector<uint32_t>{1}));

  // Get-element validates the destination before looking the key up.
  log.clear();
  HostRecord out{0, 0};
  // Key 77 is absent, which gives 0 when the record is acceptable, so -1 can only come from
  // validation.
  EXPECT_EQ(zuCollection_GetElement(c, 77, &out), -1);
  EXPECT_EQ(log, (std::vector<std::string>{"validate"}));
}

TEST_F(Collection, GetElementCopiesOutOrReportsAbsence) {
  add(4, 40);
  log.clear();
  HostRecord out{0, 1};
  EXPECT_EQ(zuCollection_GetElement(c, 5, &out), 0);
  EXPECT_EQ(log, (std::vector<std::string>{"validate"}));  // no copyOut for an absent key
  ASSERT_EQ(zuCollection_GetElement(c, 4, &out), 1);
  EXPECT_EQ(out.value, 40);
  EXPECT_EQ(zuCollection_GetElement(c, 4, nullptr), -2);
  void* p = nullptr;
  // The pointer lookup reports an absent key as -1, where zuCollection_GetElement reports 0.
  EXPECT_EQ(zuCollection_GetElementPtr(c, 5, &p), -1);
  EXPECT_EQ(zuCollection_GetElementPtr(nullptr, 4, &p), -2);
}

TEST_F(Collection, OnAddedSeesTheStoredElementAndItsResultIsReturned) {
  AddedCall call{1, {}, c, 0};
  const HostRecord r{7, 1};
  ASSERT_EQ(zuCollection_AddElement(&r, 12, c, onAdded, &call), 1);
  EXPECT_EQ(call.keys, (std::vector<uint32_t>{12}));
  EXPECT_EQ(call.seenValue, 7);
  EXPECT_EQ(valueOf(12), 7);
}

// A refused element leaves the collection as it was: a new key is removed again, a replaced
// element comes back; the refused element's resources are released.
TEST_F(Collection, RefusalByOnAddedRestoresTheEarlierState) {
  // Each refusal code must come back from zuCollection_AddElement unchanged; keyExisted chooses
  // between undoing an insertion and undoing a replacement.
  struct Case {
    int refusal;
    bool keyExisted;
  } cases[] = {{0, false}, {0, true}, {-1, true}, {-4, false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.refusal);
    SCOPED_TRACE(k.keyExisted);
    add(1, 10);
    // Key 2 is added between 1 and 3, so the key order reveals a restored element that landed at
    // the end instead of in its old place.
    if (k.keyExisted) add(2, 20);
    add(3, 30);
    const std::vector<uint32_t> keysBefore = keys();
    log.clear();
    AddedCall call{k.refusal, {}, c, 0};
    const HostRecord r{25, 1};
    EXPECT_EQ(zuCollection_AddElement(&r, 2, c, onAdded, &call), k.refusal);
    EXPECT_EQ(call.seenValue, 25);  // the callback saw the new element
    EXPECT_EQ(keys(), keysBefore);
    EXPECT_EQ(valueOf(2), k.keyExisted ? 20 : -1);
    // The rejected element is cleaned after the callback has run. "cleanup 20" here would mean
    // that the earlier element was lost.
    EXPECT_EQ(log.back(), "cleanup 25");
    if (k.keyExisted) {  // the earlier element still owns its block
      void* e = nullptr;
      ASSERT_EQ(zuCollection_GetElementPtr(c, 2, &e), 1);
      EXPECT_EQ(*static_cast<Element*>(e)->owned, 20);
    }
    // Empties the fixture's collection so that the next case starts without keys.
    ASSERT_EQ(zuCollection_Clear(c), 1);
  }
}

TEST_F(Collection, AddWithoutCopyInStoresNothing) {
  zuCollection* bare = nullptr;
  // With no copyIn a record cannot be turned into an element, so the add below returns 0 and never
  // reaches onAdded.
  ASSERT_EQ(zuCollection_Create(&bare, sizeof(Element), nullptr, nullptr, nullptr, nullptr), 1);
  const HostRecord r{1, 1};
  AddedCall call{1, {}, bare, 0};
  EXPECT_EQ(zuCollection_AddElement(&r, 1, bare, onAdded, &call), 0);
  EXPECT_TRUE(call.keys.empty());
  int n = -1;
  ASSERT_EQ(zuCollection_GetSize(bare, &n), 1);
  EXPECT_EQ(n, 0);
  // Without callbacks get-element just reports presence.
  Element e{3, nullptr};
  ASSERT_EQ(zuCollection_SetElement(bare, &e, 9), 1);
  HostRecord out{0, 0};
  EXPECT_EQ(zuCollection_GetElement(bare, 9, &out), 1);
  // Returns 1 for a present key even though this collection has no cleanup callback.
  EXPECT_EQ(zuCollection_CleanupElement(bare, 9), 1);
  EXPECT_EQ(zuCollection_Release(&bare), 1);
  EXPECT_EQ(bare, nullptr);
}

TEST_F(Collection, ClearCleansEveryElementInInsertionOrder) {
  add(30, 3);
  add(10, 1);
  add(20, 2);
  log.clear();
  ASSERT_EQ(zuCollection_Clear(c), 1);
  // The keys went in as 30, 10, 20, so sorting by key would have given 1, 2, 3 instead.
  EXPECT_EQ(log, (std::vector<std::string>{"cleanup 3", "cleanup 1", "cleanup 2"}));
  int n = -1;
  ASSERT_EQ(zuCollection_GetSize(c, &n), 1);
  EXPECT_EQ(n, 0);
  ASSERT_EQ(zuCollection_Clear(c), 1);  // empty
  EXPECT_EQ(zuCollection_Clear(nullptr), -2);
}

TEST_F(Collection, DeleteAndCleanupOfSingleKeys) {
  add(1, 10);
  add(2, 20);
  log.clear();
  // An absent key yields 0 here, while zuCollection_DeleteKey below treats it as success.
  EXPECT_EQ(zuCollection_CleanupElement(c, 5), 0);
  ASSERT_EQ(zuCollection_DeleteKey(c, 1), 1);
  EXPECT_EQ(log, (std::vector<std::string>{"cleanup 10"}));
  EXPECT_EQ(zuCollection_DeleteKey(c, 1), 1);  // absent is fine
  EXPECT_EQ(keys(), (std::vector<uint32_t>{2}));
  EXPECT_EQ(zuCollection_DeleteKey(nullptr, 1), -2);
}

TEST_F(Collection, PairsActOnModuleThenSettings) {
  zuCollection* module = nullptr;
  ASSERT_EQ(zuCollection_Create(&module, sizeof(Element), cleanupElement, nullptr, nullptr,
                                copyInRecord),
            1);
  for (uint32_t key : {1u, 2u, 3u}) add(key, static_cast<int32_t>(key));
  for (uint32_t key : {1u, 2u, 3u, 9u}) {  // 9 exists only in the module collection
    // Module values are 100 higher, so a log line names its collection: "cleanup 102" is key 2 of
    // module, "cleanup 2" is key 2 of c.
    const HostRecord r{static_cast<int32_t>(100 + key), 1};
    ASSERT_EQ(zuCollection_AddElement(&r, key, module, nullptr, nullptr), 1);
  }
  log.clear();
  EXPECT_EQ(zuCollection_DeleteKeyPair(2, c, module), 1);
  EXPECT_EQ(log, (std::vector<std::string>{"cleanup 102", "cleanup 2"}));
  EXPECT_EQ(zuCollection_DeleteKeyPair(2, c, module), 1);
  // Deleting from a pair tolerates null collections, whereas zuCollection_ClearKeysPair below
  // refuses either one with -2.
  EXPECT_EQ(zuCollection_DeleteKeyPair(2, nullptr, nullptr), 1);

  log.clear();
  ASSERT_EQ(zuCollection_ClearKeysPair(c, module), 1);
  // Key 2 is already gone. The keys of c, 1 and 3, are taken in turn, each cleaned in module
  // before c; key 9 is unknown to c and stays.
  EXPECT_EQ(log, (std::vector<std::string>{"cleanup 101", "cleanup 1", "cleanup 103",
                                           "cleanup 3"}));
  EXPECT_TRUE(keys().empty());
  uint32_t left[4];
  int n = 0;
  ASSERT_EQ(zuCollection_GetKeys(module, 4, left, &n), 1);
  ASSERT_EQ(n, 1);
  EXPECT_EQ(left[0], 9u);
  EXPECT_EQ(zuCollection_ClearKeysPair(c, nullptr), -2);
  EXPECT_EQ(zuCollection_ClearKeysPair(nullptr, module), -2);
  // The fixture's teardown knows only c, so module has to be released here.
  ASSERT_EQ(zuCollection_Release(&module), 1);
}

TEST(CollectionLifecycle, CreateAndReleaseArguments) {
  EXPECT_EQ(zuCollection_Create(nullptr, 8, nullptr, nullptr, nullptr, nullptr), -2);
  // A marker that is only compared, never followed: it shows that a failed create sets the out
  // pointer to null.
  zuCollection* c = reinterpret_cast<zuCollection*>(0x10);
  EXPECT_EQ(zuCollection_Create(&c, 0, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(c, nullptr);
  EXPECT_EQ(zuCollection_Release(&c), -2);
  EXPECT_EQ(zuCollection_Release(nullptr), -2);
  int n = 0;
  EXPECT_EQ(zuCollection_GetSize(nullptr, &n), -2);
  const HostRecord r{1, 1};
  EXPECT_EQ(zuCollection_AddElement(&r, 1, nullptr, nullptr, nullptr), -2);
  uint32_t keys[1];
  EXPECT_EQ(zuCollection_GetKeys(nullptr, 1, keys, &n), -2);
}

}  // namespace
