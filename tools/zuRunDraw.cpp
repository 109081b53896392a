/*
 * Draws one frame's results onto a copy of the frame and adds a legend strip below it. The entry
 * point, annotate, runs the drawing helpers in a fixed order, and each paints over what the
 * earlier ones left in the same image. Events are worded separately, from their type and up to
 * three optional numbers. The colour constants are shared by the drawing helpers and the legend,
 * so the two agree as long as both take them from there.
 */
#include "zuRunDraw.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

namespace zuRun {

// The fallback "event" doubles as a marker: eventText compares against it to decide whether to
// append the type number, so no named type may return exactly that word.
const char* eventName(int type) {
  switch (type) {
    case ZU_EVENT_FALL: return "fall";
    case ZU_EVENT_FALLEN: return "fallen";
    case ZU_EVENT_INTRUSION: return "intrusion";
    case ZU_EVENT_TRACK_ENTERED: return "entered";
    case ZU_EVENT_TRACK_EXITED: return "exited";
    case ZU_EVENT_LEFT_OBJECT: return "left object";
    case ZU_EVENT_REMOVED_OBJECT: return "removed object";
    case ZU_EVENT_LINE_CROSSED_IN: return "line crossed in";
    case ZU_EVENT_LINE_CROSSED_OUT: return "line crossed out";
    case ZU_EVENT_LIGHTS_OFF: return "lights off";
    case ZU_EVENT_LIGHTS_ON: return "lights on";
    case ZU_EVENT_CAMERA_TAMPER: return "camera tamper";
    case ZU_EVENT_ABNORMAL_MOTION: return "abnormal motion";
    case ZU_EVENT_SLOW_OBJECT: return "slow object";
    case ZU_EVENT_STOPPED_OBJECT: return "stopped object";
    case ZU_EVENT_RUNNING: return "running";
    case ZU_EVENT_CROWD: return "crowd";
    case ZU_EVENT_AD_VIEWER_COUNTED: return "ad viewer counted";
    case ZU_EVENT_AD_VIEWER_COUNTED_ON_LEAVING: return "ad viewer counted on leaving";
    case ZU_EVENT_LOITERING: return "loitering";
    case ZU_EVENT_QUEUE_JOINED: return "queue joined";
    case ZU_EVENT_QUEUE_LEFT: return "queue left";
    case ZU_EVENT_QUEUE_SERVED: return "queue served";
    case ZU_EVENT_ZONE_ENTERED: return "zone entered";
    case ZU_EVENT_ZONE_EXITED: return "zone exited";
    case ZU_EVENT_TRACKER: return "tracker event";
    case ZU_EVENT_WRONG_DIRECTION: return "wrong direction";
    case ZU_EVENT_MOTION_IN_ZONE: return "motion in zone";
    case ZU_EVENT_LINE_COUNT_CHANGED: return "line count changed";
    case ZU_EVENT_SERVICE_DONE: return "service done";
    case ZU_EVENT_OBJECT_CLASSIFIED: return "object classified";
    default: return "event";
  }
}

std::string eventText(const zuEventOutput& e) {
  std::string text = eventName(e.m_e_type);
  if (text == "event") text += " " + std::to_string(e.m_e_type);
  std::string about;
  auto add = [&](const std::string& part) { about += (about.empty() ? "" : ", ") + part; };
  if (e.m_i_reserve1 != -1) add("object " + std::to_string(e.m_i_reserve1));
  if (e.m_i_reserve2 != -1) {
    const bool line = e.m_e_type == ZU_EVENT_LINE_CROSSED_IN ||
                      e.m_e_type == ZU_EVENT_LINE_CROSSED_OUT ||
                      e.m_e_type == ZU_EVENT_LINE_COUNT_CHANGED;
    add((line ? "line " : "zone ") + std::to_string(e.m_i_reserve2));
  }
  if (e.m_i_reserve3 != -1) {
    // The third number changes meaning with the type: a head count for crossings, milliseconds for
    // the queue and service types listed, and a bare "value" otherwise.
    // ZU_EVENT_LINE_COUNT_CHANGED therefore names a line above but still prints "value" here.
    const bool persons =
        e.m_e_type == ZU_EVENT_LINE_CROSSED_IN || e.m_e_type == ZU_EVENT_LINE_CROSSED_OUT;
    const bool ms = e.m_e_type == ZU_EVENT_QUEUE_LEFT || e.m_e_type == ZU_EVENT_QUEUE_SERVED ||
                    e.m_e_type == ZU_EVENT_SERVICE_DONE;
    add(persons ? std::to_string(e.m_i_reserve3) + (e.m_i_reserve3 == 1 ? " person" : " persons")
                : ms ? std::to_string(e.m_i_reserve3) + " ms"
                     : "value " + std::to_string(e.m_i_reserve3));
  }
  return about.empty() ? text : text + ": " + about;
}

namespace {

// In OpenCV's usual BGR channel order kPath and kAlarm are the same red, so only shape and text
// tell them apart.
const cv::Scalar kBlob(255, 128, 0);
const cv::Scalar kObject(0, 255, 0);
const cv::Scalar kNewObject(255, 0, 255);
const cv::Scalar kUnconfirmed(160, 160, 160);
const cv::Scalar kPath(0, 0, 255);
const cv::Scalar kLine(0, 255, 255);
const cv::Scalar kLineOff(128, 128, 128);
const cv::Scalar kZone(0, 140, 255);
const cv::Scalar kAlarm(0, 0, 255);
const cv::Scalar kEvent(64, 64, 255);
const int kFont = cv::FONT_HERSHEY_SIMPLEX;

// Text on a dark plate, readable on any scene; at is the plate's top-left corner, kept inside
// the image.
void label(cv::Mat& img, const std::string& text, cv::Point at, const cv::Scalar& colour,
           double scale = 0.45) {
  int baseline = 0;
  const cv::Size size = cv::getTextSize(text, kFont, scale, 1, &baseline);
  // Two pixels of margin on each side; the baseline part leaves room for descenders. labelSize
  // repeats this sum, and the two must change together because callers place plates by it.
  const int w = size.width + 4, h = size.height + baseline + 4;
  // The max with 0 is applied last, so a plate wider than the image starts at the left edge and
  // loses its right end. With 100 columns and a 30 pixel plate, x = 90 becomes 70.
  at.x = std::max(0, std::min(at.x, img.cols - w));
  at.y = std::max(0, std::min(at.y, img.rows - h));
  cv::rectangle(img, cv::Rect(at.x, at.y, w, h), cv::Scalar(0, 0, 0), cv::FILLED);
  // putText takes the left end of the text's baseline, not its top corner, hence the added text
  // height.
  cv::putText(img, text, cv::Point(at.x + 2, at.y + 2 + size.height), kFont, scale, colour, 1,
              cv::LINE_AA);
}

// The plate size that label will use for the same text; pass the same scale to both, or the
// placement is off.
cv::Size labelSize(const std::string& text, double scale = 0.45) {
  int baseline = 0;
  const cv::Size size = cv::getTextSize(text, kFont, scale, 1, &baseline);
  return cv::Size(size.width + 4, size.height + baseline + 4);
}

// A point given in percent of the frame.
cv::Point percentPoint(const cv::Mat& img, int x, int y) {
  // Scaling by size - 1 puts 100 percent on the last pixel rather than one past it: in 640
  // columns, 100 gives 639 and 50 gives 319.5, rounded to 320.
  return cv::Point(static_cast<int>(std::lround(x * (img.cols - 1) / 100.0)),
                   static_cast<int>(std::lround(y * (img.rows - 1) / 100.0)));
}

void drawZones(cv::Mat& img, const FrameResults& r) {
  for (const Zone& z : r.zones) {
    if (z.mask.empty()) continue;
    cv::Mat inside;
    // The mask may have another resolution than the frame. Nearest-neighbour scaling invents no
    // in-between values along its border.
    cv::resize(z.mask, inside, img.size(), 0, 0, cv::INTER_NEAREST);
    inside = inside != 0;
    const cv::Scalar colour = z.data.m_i_intrusion ? kAlarm : kZone;
    cv::Mat tint(img.size(), img.type(), colour), blended;
    // The blend covers the whole image, and the masked copy then takes over only the zone's
    // pixels. It starts from the current img, so where zones overlap the tints add up.
    cv::addWeighted(img, 0.7, tint, 0.3, 0.0, blended);
    blended.copyTo(img, inside);
    std::vector<std::vector<cv::Point>> outline;
    cv::findContours(inside, outline, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
    cv::drawContours(img, outline, -1, colour, 1);
    // A mask without set pixels has no outline and gets no label; a zone in several pieces gets
    // one label, at the first contour found.
    if (!outline.empty()) {
      const cv::Rect box = cv::boundingRect(outline[0]);
      label(img, "zone " + std::to_string(z.key) + (z.data.m_i_intrusion ? " ALARM" : ""),
            cv::Point(box.x + 2, box.y + 2), colour);
    }
  }
}

// The in direction as a short arrow from the line near its first end (where the label is).
void drawInArrow(cv::Mat& img, const iCounterLine& c, cv::Point a, cv::Point b,
                 const cv::Scalar& colour) {
  // The direction is scaled per axis like a percent point, so its angle is right on a frame that
  // is not square: (1, 1) on 1921 x 1081 becomes (19.2, 10.8) pixels.
  const double ux = c.m_i_directionInX * (img.cols - 1) / 100.0;
  const double uy = c.m_i_directionInY * (img.rows - 1) / 100.0;
  const double ul = std::hypot(ux, uy);
  // A zero direction has no angle and would divide by zero below, so no arrow is drawn.
  if (!(ul > 0)) return;
  const double dx = b.x - a.x, dy = b.y - a.y, dl = std::hypot(dx, dy);
  const double along = dl > 0 ? std::min(14.0, dl / 2) / dl : 0.0;
  const cv::Point from(a.x + static_cast<int>(std::lround(along * dx)),
                       a.y + static_cast<int>(std::lround(along * dy)));
  const cv::Point tip(from.x + static_cast<int>(std::lround(24 * ux / ul)),
                      from.y + static_cast<int>(std::lround(24 * uy / ul)));
  cv::arrowedLine(img, from, tip, colour, 2, cv::LINE_AA, 0, 0.4);
  cv::putText(img, "in", cv::Point(tip.x + (ux < 0 ? -16 : 3), tip.y + 4), kFont, 0.4, colour, 1,
              cv::LINE_AA);
}

// The counting lines; with marks, their in arrows and labels instead (drawn over the objects).
void drawLines(cv::Mat& img, const FrameResults& r, bool marks) {
  for (const Line& l : r.lines) {
    const iCounterLine& c = l.line;
    const cv::Scalar colour = c.m_i_enable ? kLine : kLineOff;
    // The count is clamped to the array's size before it is used as an index. Below three vertices
    // the line is the plain segment between its two end points.
    const int nv =
        std::min(std::max(c.m_i_numVertices, 0), static_cast<int>(ZU_COUNTER_LINE_MAX_VERTICES));
    cv::Point a = percentPoint(img, c.m_i_x1, c.m_i_y1);
    cv::Point b = percentPoint(img, c.m_i_x2, c.m_i_y2);
    if (nv >= 3) {
      std::vector<cv::Point> polygon;
      for (int k = 0; k < nv; ++k)
        polygon.push_back(percentPoint(img, c.m_u_vertices[k].x, c.m_u_vertices[k].y));
      if (!marks) cv::polylines(img, polygon, true, colour, 2);
      // A polygon has no first end, so the corners of its bounding box stand in for a and b when
      // the arrow and label are placed.
      const cv::Rect box = cv::boundingRect(polygon);
      a = cv::Point(box.x, box.y);
      b = cv::Point(box.x + box.width, box.y + box.height);
    } else if (!marks) {
      cv::line(img, a, b, colour, 2);
    }
    if (!marks) continue;
    drawInArrow(img, c, a, b, colour);
    // The label beside the first end, beyond it along the line, away from the walkers on it.
    const std::string text = "line " + std::to_string(l.key) + ": in " +
                             std::to_string(l.counts.m_i_countIn) + " out " +
                             std::to_string(l.counts.m_i_countOut);
    const cv::Size size = labelSize(text);
    const double dx = a.x - b.x, dy = a.y - b.y, dl = std::hypot(dx, dy);
    // Unit vector pointing from b out past a; when both ends coincide it points left.
    const double ex = dl > 0 ? dx / dl : -1.0, ey = dl > 0 ? dy / dl : 0.0;
    cv::Point at(a.x + static_cast<int>(std::lround(8 * ex)),
                 a.y + static_cast<int>(std::lround(8 * ey)));
    // On each axis the plate lies wholly on the outward side, or is centred when the line hardly
    // runs along that axis. With a = (100, 50) and b = (200, 50) the plate ends at x = 92 and is
    // centred on y = 50.
    at.x = ex < -0.3 ? at.x - size.width : (ex > 0.3 ? at.x : at.x - size.width / 2);
    at.y = ey < -0.3 ? at.y - size.height : (ey > 0.3 ? at.y : at.y - size.height / 2);
    label(img, text, at, colour);
  }
}

// Box and path coordinates are used as pixels of img without scaling, so the results must refer to
// a frame of this size. Blobs go first, leaving the object boxes on top.
void drawObjects(cv::Mat& img, const FrameResults& r) {
  for (const zuBlobOutput& blob : r.blobs) {
    const zuBBox& b = blob.m_u_bBox;
    cv::rectangle(img, cv::Point(b.m_i_lCol, b.m_i_bRow), cv::Point(b.m_i_rCol, b.m_i_tRow), kBlob,
                  1);
  }
  for (const zuObjectOutput& o : r.objects) {
    const zuBBox& b = o.m_u_bBox;
    const cv::Scalar colour =
        o.m_e_state == 2 ? kNewObject : (o.m_e_state == 0 ? kObject : kUnconfirmed);
    cv::rectangle(img, cv::Point(b.m_i_lCol, b.m_i_tRow), cv::Point(b.m_i_rCol, b.m_i_bRow), colour,
                  2);
    const int n =
        std::min(std::max(o.m_i_lastPathPointsNum, 0), static_cast<int>(ZU_OBJECT_PATH_POINTS));
    for (int k = 1; k < n; ++k)
      cv::line(img, cv::Point(o.m_pu_lastPathPoints[k - 1].x, o.m_pu_lastPathPoints[k - 1].y),
               cv::Point(o.m_pu_lastPathPoints[k].x, o.m_pu_lastPathPoints[k].y), kPath, 1);
    // The id above the box (inside it at the top edge of the frame).
    const std::string id = std::to_string(o.m_i_ID);
    const cv::Size size = labelSize(id);
    // With the box top at row 5 and a plate 16 high, the plate starts at row 5, inside the box.
    // Leaving it to the clamp in label would lay it across the box's top edge.
    const int top = b.m_i_tRow - size.height >= 0 ? b.m_i_tRow - size.height : b.m_i_tRow;
    label(img, id, cv::Point(b.m_i_lCol, top), colour);
  }
}

// Expects shown in order of time, oldest first, as it walks it backwards. The height test comes
// before drawing, so the last plate may reach past the middle.
void drawEvents(cv::Mat& img, const std::vector<ShownEvent>& shown) {
  int y = 4;
  // The newest first; as many as fit in the upper half.
  for (auto it = shown.rbegin(); it != shown.rend() && y < img.rows / 2; ++it) {
    const std::string text = eventText(it->event);
    label(img, text, cv::Point(4, y), kEvent, 0.5);
    y += labelSize(text, 0.5).height + 2;
  }
}

// The legend as a strip below the frame, so it never hides what the frame shows.
cv::Mat withLegend(const cv::Mat& img, const FrameResults& r) {
  struct Item {
    cv::Scalar colour;
    const char* text;
  };
  std::vector<Item> items = {{kBlob, "blob"},
                             {kNewObject, "new object"},
                             {kObject, "object (id above)"},
                             {kUnconfirmed, "unconfirmed"},
                             {kPath, "path"}};
  if (!r.lines.empty()) items.push_back({kLine, "counting line (arrow: in)"});
  if (!r.zones.empty()) {
    items.push_back({kZone, "zone"});
    items.push_back({kAlarm, "zone in alarm"});
  }
  items.push_back({kEvent, "events of the last second"});
  const double scale = 0.4;
  const int row = labelSize("Ag", scale).height + 2;
  // Items left to right, wrapped onto as many rows as the width needs.
  std::vector<cv::Point> at;
  int x = 6, y = 0;
  for (const Item& it : items) {
    const int w = 18 + labelSize(it.text, scale).width + 10;
    // The test x > 6 keeps the first item of a row from wrapping, so an item wider than the frame
    // takes one row instead of leaving an empty one before it.
    if (x > 6 && x + w > img.cols) {
      x = 6;
      y += row;
    }
    at.emplace_back(x, y);
    x += w;
  }
  const int strip = y + row + 4;
  cv::Mat out(img.rows + strip, img.cols, img.type(), cv::Scalar(32, 32, 32));
  // The row range is a view of out with the size and type of img, so the copy lands in out itself.
  img.copyTo(out.rowRange(0, img.rows));
  for (size_t k = 0; k < items.size(); ++k) {
    const int top = img.rows + 2 + at[k].y;
    cv::rectangle(out, cv::Rect(at[k].x, top + row / 2 - 5, 12, 8), items[k].colour, cv::FILLED);
    cv::putText(out, items[k].text, cv::Point(at[k].x + 16, top + row - 6), kFont, scale,
                cv::Scalar(255, 255, 255), 1, cv::LINE_AA);
  }
  return out;
}

}  // namespace

// Works on a clone, so the caller's frame stays unmarked. Zones come first because their tint
// would otherwise wash over boxes and lines, and the legend last because it returns a new image
// instead of drawing in place.
cv::Mat annotate(const cv::Mat& frame, const FrameResults& r,
                 const std::vector<ShownEvent>& shown) {
  cv::Mat img = frame.clone();
  drawZones(img, r);
  drawLines(img, r, false);
  drawObjects(img, r);
  drawLines(img, r, true);
  drawEvents(img, shown);
  return withLegend(img, r);
}

}  // namespace zuRun
