// zuRunDraw: what the host program shows of a frame's results: the event names, and the
// annotated frame (blob and object boxes, paths, ids, the zones and counting lines with their
// counts, the events of about the last second, and a legend of the colours below the frame).
#ifndef ZU_TOOLS_ZURUNDRAW_H
#define ZU_TOOLS_ZURUNDRAW_H

#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "zuengine/zuEngineManager.h"

namespace zuRun {

// The host's intrusion zones (masks at their stored size) and counting lines, read back from
// the engine once the settings are applied, with their results of the frame.
struct Zone {
  int key = 0;
  cv::Mat mask;
  iIntrusionDetectorData data{};
};
struct Line {
  int key = 0;
  iCounterLine line{};
  iCounterLineData counts{};
};

struct FrameResults {
  bool processed = false;  // the engine processed this frame (not skipped by the rate)
  std::vector<zuBlobOutput> blobs;
  std::vector<zuObjectOutput> objects;
  std::vector<zuEventOutput> events;
  std::vector<Zone> zones;
  std::vector<Line> lines;
};

// An event as shown on the frames: from the frame that reported it for kEventShownMs.
struct ShownEvent {
  zuEventOutput event{};
  uint32_t fromMs = 0;
};
constexpr uint32_t kEventShownMs = 1000;

// "line crossed in", "entered", "intrusion" ...; "event" for a code without a name.
const char* eventName(int type);
// The event with its object and zone or line, e.g. "line crossed in: object 7, line 1".
std::string eventText(const zuEventOutput& e);

// The frame (at the input size) with r and the events in shown drawn onto it, and a legend of
// the colours in a strip below it.
cv::Mat annotate(const cv::Mat& frame, const FrameResults& r, const std::vector<ShownEvent>& shown);

}  // namespace zuRun

#endif  // ZU_TOOLS_ZURUNDRAW_H
