// The tracking-network holder: unloaded when made, and its on-request load that finds the
// model container in the data directory only.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <stdexcept>
#include <string>

#include "ObjClassification/zuTrackerCNN.h"
#include "cnn_fixture.h"
#include "zuAllData.h"
#include "zu_core/zu_memory_pool.h"

namespace {

// The softmax flag adds a layer: with it the network loads with three layers, without it with two,
// so a layer count tells which of two saved networks was read.
zutest::TinyNet netWith(uint32_t outputs, bool softmax) {
  zutest::TinyNet t;
  t.outputs = outputs;
  t.softmax = softmax;
  return t;
}

// Owns a bare settings block for the length of a test; only its directory field matters here.
struct Settings {
  zuInputData* s = nullptr;
  Settings() { EXPECT_EQ(zuInputData_CreateBare(&s), 1); }
  ~Settings() { zuInputData_Release(&s); }
  void setDirectory(const std::string& d) {
    // Clearing the whole field first leaves no tail of an earlier, longer path and ends the copied
    // one with a zero. The path must be shorter than the field.
    std::memset(s->dataDirectoryString, 0, sizeof s->dataDirectoryString);
    std::memcpy(s->dataDirectoryString, d.data(), d.size());
  }
};

// Runs in another working directory for its lifetime.
struct InDirectory {
  char old[PATH_MAX];
  explicit InDirectory(const std::string& d) {
    EXPECT_NE(getcwd(old, sizeof old), nullptr);
    EXPECT_EQ(chdir(d.c_str()), 0);
  }
  ~InDirectory() { EXPECT_EQ(chdir(old), 0); }
};

TEST(TrackerCNN, ANewHolderIsUnloadedWithAnEmptyNetwork) {
  zuTrackerCNN* h = nullptr;
  ASSERT_EQ(zuTrackerCNN_Create(&h), 1);
  ASSERT_NE(h, nullptr);
  EXPECT_FALSE(h->loaded);
  EXPECT_EQ(h->modelKey, "tracker_cnn_dcpf1");
  EXPECT_EQ(h->net.layerCount(), 0u);
  EXPECT_FALSE(h->net.isBuilt());
  // Release sets the caller's pointer to null, so releasing again finds nothing to do and still
  // returns 1. Create has nowhere to put its result when given null and returns -2.
  EXPECT_EQ(zuTrackerCNN_Release(&h), 1);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(zuTrackerCNN_Release(&h), 1);
  EXPECT_EQ(zuTrackerCNN_Release(nullptr), 1);
  EXPECT_EQ(zuTrackerCNN_Create(nullptr), -2);
  const zuTrackerCNN keyed("other_key");
  EXPECT_EQ(keyed.modelKey, "other_key");
  EXPECT_FALSE(keyed.loaded);
}

TEST(TrackerCNN, GetNetLoadsFromTheDataDirectoryNeverTheWorkingDirectory) {
  zutest::ScratchDir data, work;
  // The data directory's network has three layers, the working directory's two.
  zutest::saveInContainer(data.file("ZU_ENGINE_LIB.wdat"), {{"tracker_cnn_dcpf1", netWith(2, true)}});
  // Both containers have the same file name and key, so only the layer count checked below shows
  // which directory was used.
  zutest::saveInContainer(work.file("ZU_ENGINE_LIB.wdat"), {{"tracker_cnn_dcpf1", netWith(2, false)}});
  Settings settings;
  // Declared after the scratch directories, so it is destroyed first and the process has left the
  // working directory before that object goes.
  InDirectory cwd(work.path);
  {
    zuTrackerCNN h;
    settings.setDirectory("");
    EXPECT_THROW(h.getNet(settings.s), std::runtime_error);  // no directory: no guess
    EXPECT_FALSE(h.loaded);
    EXPECT_THROW(h.getNet(nullptr), std::runtime_error);
    // With every byte set there is no zero in the field, and the load must throw instead of taking
    // the bytes as a path. The next setDirectory call clears the field again.
    std::memset(settings.s->dataDirectoryString, 'a', sizeof settings.s->dataDirectoryString);
    EXPECT_THROW(h.getNet(settings.s), std::runtime_error);  // no terminator
    EXPECT_FALSE(h.loaded);
  }
  // The second path is the first without its last character, the closing slash; the container must
  // be found through both spellings.
  for (const std::string& d : {data.path, data.path.substr(0, data.path.size() - 1)}) {
    SCOPED_TRACE(d);
    zuTrackerCNN h;
    settings.setDirectory(d);
    zu::Net& net = h.getNet(settings.s);
    EXPECT_TRUE(h.loaded);
    EXPECT_EQ(&net, &h.net);
    EXPECT_EQ(net.layerCount(), 3u);
    EXPECT_EQ(&h.getNet(settings.s), &h.net);  // once
  }
}

TEST(TrackerCNN, AFailedLoadThrowsTheRuntimeMessageAndStaysUnloaded) {
  zutest::ScratchDir data;
  Settings settings;
  settings.setDirectory(data.path);
  zuTrackerCNN h;
  try {
    h.getNet(settings.s);
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    const std::string what = e.what();
    // rfind with start position 0 can match only at the beginning, so this checks a prefix.
    EXPECT_EQ(what.rfind("zu::Exception: ", 0), 0u) << what;
    EXPECT_NE(what.find("ZU_ENGINE_LIB.wdat"), std::string::npos) << what;
    EXPECT_NE(what.find("\n Stacktrace: "), std::string::npos) << what;
  }
  EXPECT_FALSE(h.loaded);
  // The key is missing from the container.
  zutest::saveInContainer(data.file("ZU_ENGINE_LIB.wdat"), {{"another", netWith(2, false)}});
  // The same holder tries again after the failure: the file now exists, but a container without
  // the holder's key must fail as well.
  EXPECT_THROW(h.getNet(settings.s), std::runtime_error);
  EXPECT_FALSE(h.loaded);
}

}  // namespace
