// Placeholder until the cascade lands: the detector exists but finds nothing, and the grouping
// keeps every rectangle as its own class.
#include "FaceDetection/zuFaceDetectorLbp.h"

#include <new>

zuFaceDetectorLbp* zuFaceDetectorLbp_Create() {
  zuFaceDetectorLbp* detector = new (std::nothrow) zuFaceDetectorLbp();
  if (detector == nullptr) return nullptr;
  detector->codeCount = 256;
  detector->windowWidth = 24;
  detector->windowHeight = 24;
  return detector;
}

void zuFaceDetectorLbp_Destroy(zuFaceDetectorLbp** detector) {
  if (detector == nullptr) return;
  delete *detector;
  *detector = nullptr;
}

int zuFaceDetectorLbp_SetImage(zuLbpEvaluator*, const ZuImage*, int, int) { return 0; }
int zuFaceDetectorLbp_SetWindow(zuLbpEvaluator*, int, int) { return 0; }
int zuFaceDetectorLbp_EvaluateWindow(zuFaceDetectorLbp*, int, int) { return -1; }

void zuFaceDetectorLbp_Detect(zuFaceDetectorLbp*, const ZuImage* image, std::vector<ZuRect>* out,
                              double, int, int, int, int, int, int) {
  if (out != nullptr && image != nullptr && image->nChannels == 1) out->clear();
}

static int ownClasses(const std::vector<ZuRect>& rects, std::vector<int>* labels) {
  if (labels != nullptr) {
    labels->clear();
    for (size_t i = 0; i < rects.size(); ++i) labels->push_back(static_cast<int>(i));
  }
  return static_cast<int>(rects.size());
}

int zuFaceDetectorLbp_Partition(const std::vector<ZuRect>& rects, std::vector<int>* labels,
                                double) {
  return ownClasses(rects, labels);
}

int zuFaceDetectorLbp_PartitionOverlap(const std::vector<ZuRect>& rects, std::vector<int>* labels,
                                       double) {
  return ownClasses(rects, labels);
}

void zuFaceDetectorLbp_GroupRectangles(std::vector<ZuRect>* rects, int, double,
                                       std::vector<int>* weights, int) {
  if (rects != nullptr && weights != nullptr) weights->assign(rects->size(), 1);
}

void zuFaceDetectorLbp_GroupRectanglesLabeled(const std::vector<ZuRect>& rects, int, double,
                                              std::vector<int>* weights, std::vector<int>* labels,
                                              int, std::vector<ZuRect>* groups) {
  ownClasses(rects, labels);
  if (weights != nullptr) weights->assign(rects.size(), 1);
  if (groups != nullptr) *groups = rects;
}
