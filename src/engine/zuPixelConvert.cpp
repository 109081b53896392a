/*
 * Turns planar, packed 4:2:2, semi-planar and packed Y, Cr, Cb frames into a three-byte image or a
 * one-byte luma image by picking samples, with no averaging or colour arithmetic. An entry point
 * derives a whole-number factor or fixes it at 1, and dispatchFactor turns that number into a
 * template argument so that the index functions become constant steps. The plain converters first
 * run a fit check, built from the index functions, because the row loops have no bounds checks of
 * their own. No state is kept between calls, and zuPixelConvert_Fits answers from the same checks
 * without converting.
 */
#include "zuPixelConvert.h"

#include <cstddef>
#include <cstring>
#include <type_traits>

#include "zuPixelConvert_rows.h"

namespace {

// Sampling indices. F is the factor when it has a loop of its own (1 to 4), 0 for any other
// factor f.
template <int F>
inline int lumaIndex(int i, int f) {
  // With F nonzero the step is a compile-time constant and f is ignored; with F = 0 the step is f.
  return (F == 0 ? f : F) * i;
}

// Chroma column of destination column i (every layout), and chroma row of destination row i
// for 4:2:0: the sample whose area holds luma F i, except for the other factors, which step by
// f / 2.
template <int F>
inline int chromaIndex(int i, int f) {
  switch (F) {
    case 1: return i >> 1;
    case 2: return i;
    // The multiplication must come before the halving: luma 0, 3, 6, 9 lie over chroma 0, 1, 3, 4,
    // while halving 3 first would give a step of 1.
    case 3: return (3 * i) >> 1;
    case 4: return 2 * i;
    // Here f is halved first, so the step is a whole number: f = 5 steps by 2, and i = 3 gives 6.
    default: return (f / 2) * i;
  }
}

// Plane row of destination row r for the two stored fields of format 4 (first field A in plane
// rows 0 .. H/2 - 1, second field B in rows H/2 .. H - 1).
template <int F>
inline int fieldRow(int r, int f, int planeHeight) {
  // With a plane height of 480, factor 1 reads plane rows 240, 0, 241, 1 for r = 0 to 3, and
  // factor 3 reads 0, 241, 3, 244. The result does not always grow with r, which is why the fit
  // checks look at the last two rows.
  const int k = r >> 1;
  const bool odd = (r & 1) != 0;
  if (F == 1) return odd ? k : planeHeight / 2 + k;            // B on even rows, A on odd
  if (F == 3) return odd ? planeHeight / 2 + 3 * k + 1 : 3 * k;  // A row 3k, B row 3k + 1
  // The remaining factors stay in field A, which holds half the lines: factor 4 reads plane rows
  // 0, 2, 4, 6, and factor 5 reads 0, 2, 5, 7.
  const int g = F == 0 ? f : F;
  return g * k + (odd ? g / 2 : 0);                              // A rows, f/2 apart
}

// Calls fn once with the factor carried in the argument's type, so a generic lambda can read it
// back as a constant F. Factors without a case arrive as 0, so the lambda must also keep the
// runtime f.
template <class Fn>
void dispatchFactor(int f, Fn&& fn) {
  switch (f) {
    case 1: fn(std::integral_constant<int, 1>()); break;
    case 2: fn(std::integral_constant<int, 2>()); break;
    case 3: fn(std::integral_constant<int, 3>()); break;
    case 4: fn(std::integral_constant<int, 4>()); break;
    default: fn(std::integral_constant<int, 0>()); break;
  }
}

// The row is widened before it is multiplied by widthStep, so the byte offset of a large image is
// not computed in int.
inline const uint8_t* rowOf(const ZuImage* image, int row) {
  return reinterpret_cast<const uint8_t*>(image->imageData) +
         static_cast<ptrdiff_t>(row) * image->widthStep;
}
inline uint8_t* rowOf(ZuImage* image, int row) {
  return reinterpret_cast<uint8_t*>(image->imageData) +
         static_cast<ptrdiff_t>(row) * image->widthStep;
}

// A plane holds columns 0..maxCol of rows 0..maxRow, and its step holds a whole row.
bool planeFits(const ZuImage* p, int maxCol, int bytesPerPixel, int maxRow) {
  // The null tests come first, so callers may pass a plane they have not tested. The row size is
  // formed in long long, since width times bytesPerPixel could overflow int.
  return p != nullptr && p->imageData != nullptr && maxCol >= 0 && maxRow >= 0 &&
         maxCol < p->width && maxRow < p->height &&
         static_cast<long long>(p->widthStep) >= static_cast<long long>(p->width) * bytesPerPixel;
}

// Looks at size and stride only, not at the channel count, so bytesPerPixel must match what the
// calling loop writes.
bool destinationFits(const ZuImage* d, int bytesPerPixel) {
  return d != nullptr && d->imageData != nullptr && d->width >= 1 && d->height >= 1 &&
         static_cast<long long>(d->widthStep) >= static_cast<long long>(d->width) * bytesPerPixel;
}

// The decimation factor: first plane width / destination width; 0 when it cannot be formed.
int factorOf(const ZuImage* first, const ZuImage* dst) {
  if (first == nullptr || dst == nullptr || dst->width < 1 || first->width < dst->width) return 0;
  // The division drops the remainder: a 1900-wide plane and a 640-wide destination give 2, and
  // only columns up to 1278 are sampled. Heights play no part here; the fit check finds out
  // whether the rows suffice.
  return first->width / dst->width;
}

// ---- Planar 4:2:0 and 4:2:2 (formats 1, 2) ----

template <int F, bool k420>
bool planarFits(const ZuImage* y, const ZuImage* cr, const ZuImage* cb, const ZuImage* dst,
                int f) {
  // y has to be tested here because its height is read below, before planeFits sees it.
  if (!destinationFits(dst, 3) || y == nullptr) return false;
  const int w = dst->width, h = dst->height;
  const int chromaRows = k420 ? y->height / 2 : y->height;
  // Both indices grow with their argument, so testing the last column and the last row covers
  // every sample.
  const int maxCol = chromaIndex<F>(w - 1, f);
  const int maxRow = k420 ? chromaIndex<F>(h - 1, f) : lumaIndex<F>(h - 1, f);
  for (const ZuImage* c : {cr, cb}) {
    // Two conditions apply: the samples read must exist, and the plane must have the size the
    // format asks for. At factor 1 a width of 5 reads chroma column 2, so a chroma plane 2 wide is
    // refused although 5 / 2 is 2. planeFits rejects null before c->width is read.
    if (!planeFits(c, maxCol, 1, maxRow) || c->width < y->width / 2 || c->height < chromaRows)
      return false;
  }
  return planeFits(y, lumaIndex<F>(w - 1, f), 1, lumaIndex<F>(h - 1, f));
}

// Writes Y, Cr, Cb per pixel from three separate planes. k420 selects how the chroma row follows
// the destination row: by the chroma index for 4:2:0, by the luma index for 4:2:2, whose chroma
// has full height.
template <int F, bool k420>
void planarRows(const uint8_t* y, int yStep, const uint8_t* cr, int crStep, const uint8_t* cb,
                int cbStep, uint8_t* dst, int dstStep, int width, int height, int f) {
  for (int r = 0; r < height; ++r) {
    const uint8_t* yr = y + static_cast<ptrdiff_t>(lumaIndex<F>(r, f)) * yStep;
    const int cy = k420 ? chromaIndex<F>(r, f) : lumaIndex<F>(r, f);
    const uint8_t* crr = cr + static_cast<ptrdiff_t>(cy) * crStep;
    const uint8_t* cbr = cb + static_cast<ptrdiff_t>(cy) * cbStep;
    uint8_t* d = dst + static_cast<ptrdiff_t>(r) * dstStep;
    int x = 0;
    if (F == 1) {
      // Pixel pairs share one chroma sample.
      for (; x + 1 < width; x += 2) {
        const uint8_t vr = crr[x >> 1], vb = cbr[x >> 1];
        d[3 * x] = yr[x];
        d[3 * x + 1] = vr;
        d[3 * x + 2] = vb;
        d[3 * x + 3] = yr[x + 1];
        d[3 * x + 4] = vr;
        d[3 * x + 5] = vb;
      }
    }
    // Takes over where the pair loop stopped: at factor 1 only the last pixel of an odd width is
    // left, at other factors the whole row.
    for (; x < width; ++x) {
      const int cx = chromaIndex<F>(x, f);
      d[3 * x] = yr[lumaIndex<F>(x, f)];
      d[3 * x + 1] = crr[cx];
      d[3 * x + 2] = cbr[cx];
    }
  }
}

template <bool k420>
void planarConvert(const ZuImage* y, const ZuImage* cr, const ZuImage* cb, ZuImage* dst, int f) {
  // The check runs inside the dispatch because it needs F, and before imageData is read because
  // the planes may be null.
  dispatchFactor(f, [&](auto factor) {
    constexpr int F = decltype(factor)::value;
    if (!planarFits<F, k420>(y, cr, cb, dst, f)) return;
    const auto* yd = reinterpret_cast<const uint8_t*>(y->imageData);
    const auto* crd = reinterpret_cast<const uint8_t*>(cr->imageData);
    const auto* cbd = reinterpret_cast<const uint8_t*>(cb->imageData);
    auto* dd = reinterpret_cast<uint8_t*>(dst->imageData);
    // The exported quarter functions run planarRows with F = 4, so this branch follows the same
    // sampling rule as the other one.
    if (F == 4) {
      (k420 ? zuPlanar420ToPacked_Quarter : zuPlanar422ToPacked_Quarter)(
          yd, y->widthStep, crd, cr->widthStep, cbd, cb->widthStep, dd, dst->widthStep,
          dst->width, dst->height);
    } else {
      planarRows<F, k420>(yd, y->widthStep, crd, cr->widthStep, cbd, cb->widthStep, dd,
                          dst->widthStep, dst->width, dst->height, f);
    }
  });
}

// ---- Packed 4:2:2 (formats 3, 4): groups C0 Y0 C1 Y1, C0 = Cr ----

// rowFor(r): the plane row of destination row r.
template <int F, class RowFor>
bool interleavedFits(const ZuImage* plane, const ZuImage* dst, int f, RowFor rowFor) {
  if (!destinationFits(dst, 3) || plane == nullptr) return false;
  const int w = dst->width, h = dst->height;
  // Luma X sits in pixel X; the chroma group g spans pixels 2g and 2g + 1.
  const int lumaCol = lumaIndex<F>(w - 1, f);
  // A group is read for both its chroma bytes, so its second pixel must exist: at factor 1 a
  // destination 5 wide reads luma column 4 but needs column 5. For other factors luma can lie
  // further right: f = 5 and w = 4 give luma 15 against group column 13.
  const int groupCol = 2 * chromaIndex<F>(w - 1, f) + 1;
  int maxRow = rowFor(h - 1);
  // For woven fields the second to last row may lie deeper in the plane. With a plane and a
  // destination of 480 rows, row 479 reads plane row 239 and row 478 reads 479.
  if (h >= 2 && rowFor(h - 2) > maxRow) maxRow = rowFor(h - 2);
  return planeFits(plane, lumaCol > groupCol ? lumaCol : groupCol, 2, maxRow);
}

// Columns follow F and rows follow rowFor, so one loop serves both the frame layout and the
// two-field layout.
template <int F, class RowFor>
void interleavedRows(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, int width,
                     int height, int f, RowFor rowFor) {
  for (int r = 0; r < height; ++r) {
    const uint8_t* s = src + static_cast<ptrdiff_t>(rowFor(r)) * srcStep;
    uint8_t* d = dst + static_cast<ptrdiff_t>(r) * dstStep;
    int x = 0;
    if (F == 1) {
      // One 4-byte group C0 Y0 C1 Y1 gives two pixels.
      for (; x + 1 < width; x += 2) {
        // x is even here and a pixel takes 2 bytes, so 2 * x is the start of group x / 2.
        const uint8_t* group = s + 2 * x;
        d[3 * x] = group[1];
        d[3 * x + 1] = group[0];
        d[3 * x + 2] = group[2];
        d[3 * x + 3] = group[3];
        d[3 * x + 4] = group[0];
        d[3 * x + 5] = group[2];
      }
    }
    for (; x < width; ++x) {
      // Luma and chroma are located separately, since a luma sample may be either one of its
      // group. At factor 3, x = 1 takes luma 3 from byte 7 and chroma from bytes 4 and 6 of group
      // 1.
      const uint8_t* group = s + 4 * chromaIndex<F>(x, f);
      d[3 * x] = s[2 * lumaIndex<F>(x, f) + 1];
      d[3 * x + 1] = group[0];
      d[3 * x + 2] = group[2];
    }
  }
}

void interleavedConvert(const ZuImage* plane, ZuImage* dst, int f, bool fields) {
  dispatchFactor(f, [&](auto factor) {
    constexpr int F = decltype(factor)::value;
    const int planeHeight = plane != nullptr ? plane->height : 0;
    auto frameRow = [f](int r) { return lumaIndex<F>(r, f); };
    auto wovenRow = [f, planeHeight](int r) { return fieldRow<F>(r, f, planeHeight); };
    const bool fits = fields ? interleavedFits<F>(plane, dst, f, wovenRow)
                             : interleavedFits<F>(plane, dst, f, frameRow);
    if (!fits) return;
    const auto* s = reinterpret_cast<const uint8_t*>(plane->imageData);
    auto* d = reinterpret_cast<uint8_t*>(dst->imageData);
    // Fields are handled before the factor 4 branch because the quarter function has its row rule
    // built in, plane row 4 * r, which does not suit two stored fields.
    if (fields) {
      interleavedRows<F>(s, plane->widthStep, d, dst->widthStep, dst->width, dst->height, f,
                         wovenRow);
    } else if (F == 4) {
      zuInterleaved422ToPacked_Quarter(s, plane->widthStep, d, dst->widthStep, dst->width,
                                       dst->height);
    } else {
      interleavedRows<F>(s, plane->widthStep, d, dst->widthStep, dst->width, dst->height, f,
                         frameRow);
    }
  });
}

// ---- Semi-planar (formats 5, 6, 8) ----

template <int F, bool k420>
bool semiPlanarFits(const ZuImage* y, const ZuImage* c, const ZuImage* dst, int f) {
  // c is tested here as well, although planeFits would do it, so that the later reads of its width
  // and height need no order among themselves.
  if (!destinationFits(dst, 3) || y == nullptr || c == nullptr) return false;
  const int w = dst->width, h = dst->height;
  const int maxRow = k420 ? chromaIndex<F>(h - 1, f) : lumaIndex<F>(h - 1, f);
  // The chroma width counts pairs, hence 2 bytes per pixel and a limit of half the luma width.
  return planeFits(y, lumaIndex<F>(w - 1, f), 1, lumaIndex<F>(h - 1, f)) &&
         planeFits(c, chromaIndex<F>(w - 1, f), 2, maxRow) && c->width >= y->width / 2 &&
         c->height >= (k420 ? y->height / 2 : y->height);
}

// Factors 1, 2 and 4 use shared row functions with fixed steps, which must agree with lumaIndex
// and chromaIndex because semiPlanarFits bounds the reads by those. Factor 3 and the other factors
// use the loop below.
template <int F, bool k420>
void semiPlanarRows(const ZuImage* y, const ZuImage* c, ZuImage* dst, int f, int crOffset) {
  const int w = dst->width;
  for (int r = 0; r < dst->height; ++r) {
    const uint8_t* yr = rowOf(y, lumaIndex<F>(r, f));
    const uint8_t* cr = rowOf(c, k420 ? chromaIndex<F>(r, f) : lumaIndex<F>(r, f));
    uint8_t* d = rowOf(dst, r);
    if (F == 1) {
      zuSemiPlanarRow_Full(yr, cr, d, 0, w, crOffset);
    } else if (F == 2) {
      zuSemiPlanarRow_Half(yr, cr, d, 0, w, crOffset);
    } else if (F == 4) {
      zuSemiPlanarRow_Quarter(yr, cr, d, 0, w, crOffset);
    } else {
      for (int x = 0; x < w; ++x) {
        const uint8_t* pair = cr + 2 * chromaIndex<F>(x, f);
        d[3 * x] = yr[lumaIndex<F>(x, f)];
        d[3 * x + 1] = pair[crOffset];
        // crOffset is 0 or 1, so 1 - crOffset is the other byte of the pair.
        d[3 * x + 2] = pair[1 - crOffset];
      }
    }
  }
}

template <bool k420>
void semiPlanarPlain(const ZuImage* y, const ZuImage* c, ZuImage* dst, int f, int crOffset) {
  dispatchFactor(f, [&](auto factor) {
    constexpr int F = decltype(factor)::value;
    if (semiPlanarFits<F, k420>(y, c, dst, f)) semiPlanarRows<F, k420>(y, c, dst, f, crOffset);
  });
}

// ---- Packed Y, Cr, Cb (format 9) ----

void yCrCbConvert(const ZuImage* plane, ZuImage* dst, int f) {
  dispatchFactor(f, [&](auto factor) {
    constexpr int F = decltype(factor)::value;
    if (!destinationFits(dst, 3)) return;
    const int w = dst->width, h = dst->height;
    if (!planeFits(plane, lumaIndex<F>(w - 1, f), 3, lumaIndex<F>(h - 1, f))) return;
    for (int r = 0; r < h; ++r) {
      const uint8_t* s = rowOf(plane, lumaIndex<F>(r, f));
      uint8_t* d = rowOf(dst, r);
      if (F == 1) {
        // Copies the pixels only, not widthStep bytes: the two strides may differ, and row padding
        // stays untouched.
        std::memcpy(d, s, static_cast<size_t>(3) * w);
      } else {
        for (int x = 0; x < w; ++x) {
          const uint8_t* p = s + 3 * lumaIndex<F>(x, f);
          d[3 * x] = p[0];
          d[3 * x + 1] = p[1];
          d[3 * x + 2] = p[2];
        }
      }
    }
  });
}

}  // namespace

// Exposes the template check under a runtime factor and chroma layout. The result travels out
// through a captured variable because dispatchFactor returns nothing.
bool zuPixelConvert_SemiPlanarFits(const ZuImage* y, const ZuImage* chroma, const ZuImage* dst,
                                   int f, bool is420) {
  bool fits = false;
  dispatchFactor(f, [&](auto factor) {
    constexpr int F = decltype(factor)::value;
    fits = is420 ? semiPlanarFits<F, true>(y, chroma, dst, f)
                 : semiPlanarFits<F, false>(y, chroma, dst, f);
  });
  return fits;
}

bool zuPixelConvert_Fits(int fmt, const ZuImage* p1, const ZuImage* p2, const ZuImage* p3,
                         const ZuImage* dst, bool decimate) {
  // Without decimate the factor is 1 even if p1 is null, so the later checks have to cope with a
  // null plane.
  const int f = decimate ? factorOf(p1, dst) : 1;
  if (f < 1 || dst == nullptr) return false;
  bool fits = false;
  dispatchFactor(f, [&](auto factor) {
    constexpr int F = decltype(factor)::value;
    const int planeHeight = p1 != nullptr ? p1->height : 0;
    auto frameRow = [f](int r) { return lumaIndex<F>(r, f); };
    auto wovenRow = [f, planeHeight](int r) { return fieldRow<F>(r, f, planeHeight); };
    switch (fmt) {
      case 1: fits = planarFits<F, true>(p1, p2, p3, dst, f); break;
      case 2: fits = planarFits<F, false>(p1, p2, p3, dst, f); break;
      case 3: fits = interleavedFits<F>(p1, dst, f, frameRow); break;
      case 4: fits = interleavedFits<F>(p1, dst, f, wovenRow); break;
      case 5:
      // Formats 5 and 8 differ only in byte order within a pair, which does not affect what fits.
      case 8: fits = semiPlanarFits<F, true>(p1, p2, dst, f); break;
      case 6: fits = semiPlanarFits<F, false>(p1, p2, dst, f); break;
      case 9:
        fits = destinationFits(dst, 3) &&
               planeFits(p1, lumaIndex<F>(dst->width - 1, f), 3, lumaIndex<F>(dst->height - 1, f));
        break;
      // Formats 0 and 7 end here too, so false can also mean that this module has no converter for
      // the format.
      default: fits = false; break;
    }
  });
  return fits;
}

// ---- Decimating converters ----

void zuPlanar420ToPacked_Decimate(const ZuImage* y, const ZuImage* cr, const ZuImage* cb,
                                  ZuImage* dst) {
  const int f = factorOf(y, dst);
  if (f >= 1) planarConvert<true>(y, cr, cb, dst, f);
}

void zuPlanar422ToPacked_Decimate(const ZuImage* y, const ZuImage* cr, const ZuImage* cb,
                                  ZuImage* dst) {
  const int f = factorOf(y, dst);
  if (f >= 1) planarConvert<false>(y, cr, cb, dst, f);
}

// The packed plane holds one luma per pixel of its width, so its width serves for the factor just
// as a luma plane's does.
void zuInterleaved422ToPacked_Decimate(const ZuImage* plane, ZuImage* dst) {
  const int f = factorOf(plane, dst);
  if (f >= 1) interleavedConvert(plane, dst, f, false);
}

void zuInterleaved422FieldsToPacked_Decimate(const ZuImage* plane, ZuImage* dst) {
  const int f = factorOf(plane, dst);
  if (f >= 1) interleavedConvert(plane, dst, f, true);
}

void zuSemiPlanar420ToPacked_Decimate(const ZuImage* y, const ZuImage* chroma, ZuImage* dst) {
  const int f = factorOf(y, dst);
  if (f < 1) return;
  // Factor 1 goes to the full-size converter, which makes its own choice between NEON and plain
  // code.
  if (f == 1) {
    zuSemiPlanar420ToPacked(y, chroma, dst);
    return;
  }
#if ZU_HAVE_NEON
  if ((f == 2 || f == 4) && zuSimd_IsActive()) {
    // The decimating kernels receive raw pointers and cannot check sizes, so the frame has to be
    // refused here.
    if (!zuPixelConvert_SemiPlanarFits(y, chroma, dst, f, true)) return;
    (f == 2 ? zuSemiPlanarToPacked_Half_neon : zuSemiPlanarToPacked_Quarter_neon)(
        reinterpret_cast<uint8_t*>(dst->imageData), dst->width, dst->height,
        reinterpret_cast<const uint8_t*>(y->imageData),
        reinterpret_cast<const uint8_t*>(chroma->imageData), y->widthStep, chroma->widthStep,
        dst->widthStep);
    return;
  }
#endif
  semiPlanarPlain<true>(y, chroma, dst, f, 0);
}

void zuSemiPlanar420ToPacked2_Decimate(const ZuImage* y, const ZuImage* chroma, ZuImage* dst) {
  const int f = factorOf(y, dst);
  if (f < 1) return;
  if (f == 1) {
    zuSemiPlanar420ToPacked2(y, chroma, dst);
    return;
  }
  // The final 1 says that Cr is the second byte of each pair. This byte order has a NEON path at
  // factor 1 only.
  semiPlanarPlain<true>(y, chroma, dst, f, 1);
}

void zuSemiPlanar422ToPacked_Decimate(const ZuImage* y, const ZuImage* chroma, ZuImage* dst) {
  const int f = factorOf(y, dst);
  if (f < 1) return;
  if (f == 1) {
    zuSemiPlanar422ToPacked(y, chroma, dst);
    return;
  }
  semiPlanarPlain<false>(y, chroma, dst, f, 0);
}

void zuYCrCbToPacked_Decimate(const ZuImage* plane, ZuImage* dst) {
  const int f = factorOf(plane, dst);
  if (f >= 1) yCrCbConvert(plane, dst, f);
}

void zuPlanar420ToPacked_Quarter(const uint8_t* y, int yStep, const uint8_t* cr, int crStep,
                                 const uint8_t* cb, int cbStep, uint8_t* dst, int dstStep,
                                 int width, int height) {
  planarRows<4, true>(y, yStep, cr, crStep, cb, cbStep, dst, dstStep, width, height, 4);
}

void zuPlanar422ToPacked_Quarter(const uint8_t* y, int yStep, const uint8_t* cr, int crStep,
                                 const uint8_t* cb, int cbStep, uint8_t* dst, int dstStep,
                                 int width, int height) {
  planarRows<4, false>(y, yStep, cr, crStep, cb, cbStep, dst, dstStep, width, height, 4);
}

void zuInterleaved422ToPacked_Quarter(const uint8_t* src, int srcStep, uint8_t* dst,
                                      int dstStep, int width, int height) {
  // This row rule must stay equal to lumaIndex for factor 4, since interleavedConvert checks the
  // frame with that.
  interleavedRows<4>(src, srcStep, dst, dstStep, width, height, 4,
                     [](int r) { return 4 * r; });
}

// ---- Full-size converters: the factor-1 rule over the destination's size ----

void zuPlanar420ToPacked(const ZuImage* y, const ZuImage* cr, const ZuImage* cb, ZuImage* dst) {
  // With the factor fixed at 1, a destination smaller than the planes receives their top left part
  // unscaled.
  planarConvert<true>(y, cr, cb, dst, 1);
}

void zuPlanar422ToPacked(const ZuImage* y, const ZuImage* cr, const ZuImage* cb, ZuImage* dst) {
  planarConvert<false>(y, cr, cb, dst, 1);
}

void zuInterleaved422ToPacked(const ZuImage* plane, ZuImage* dst) {
  interleavedConvert(plane, dst, 1, false);
}

void zuInterleaved422FieldsToPacked(const ZuImage* plane, ZuImage* dst) {
  interleavedConvert(plane, dst, 1, true);
}

void zuSemiPlanar420ToPacked(const ZuImage* y, const ZuImage* chroma, ZuImage* dst) {
#if ZU_HAVE_NEON
  // The twin gets the images before any check on this side, so it must do its own.
  if (zuSimd_IsActive()) {
    zuSemiPlanar420ToPacked_neon(y, chroma, dst);
    return;
  }
#endif
  semiPlanarPlain<true>(y, chroma, dst, 1, 0);
}

void zuSemiPlanar420ToPacked2(const ZuImage* y, const ZuImage* chroma, ZuImage* dst) {
#if ZU_HAVE_NEON
  if (zuSimd_IsActive()) {
    zuSemiPlanar420ToPacked2_neon(y, chroma, dst);
    return;
  }
#endif
  semiPlanarPlain<true>(y, chroma, dst, 1, 1);
}

void zuSemiPlanar422ToPacked(const ZuImage* y, const ZuImage* chroma, ZuImage* dst) {
#if ZU_HAVE_NEON
  if (zuSimd_IsActive()) {
    zuSemiPlanar422ToPacked_neon(y, chroma, dst);
    return;
  }
#endif
  semiPlanarPlain<false>(y, chroma, dst, 1, 0);
}

// ---- Luma extractors ----

namespace {

// Luma is the second byte of each 2-byte pixel. No chroma is read, so an odd width needs no
// complete group: a plane 5 wide is accepted here but refused by the colour converter at width 5.
template <class RowFor>
void interleavedGray(const ZuImage* plane, ZuImage* dst, RowFor rowFor) {
  if (!destinationFits(dst, 1)) return;
  const int w = dst->width, h = dst->height;
  int maxRow = rowFor(h - 1);
  if (h >= 2 && rowFor(h - 2) > maxRow) maxRow = rowFor(h - 2);
  if (!planeFits(plane, w - 1, 2, maxRow)) return;
  for (int r = 0; r < h; ++r) {
    const uint8_t* s = rowOf(plane, rowFor(r));
    uint8_t* d = rowOf(dst, r);
    for (int x = 0; x < w; ++x) d[x] = s[2 * x + 1];
  }
}

}  // namespace

void zuInterleaved422ToGray(const ZuImage* plane, ZuImage* dst) {
  interleavedGray(plane, dst, [](int r) { return r; });
}

void zuInterleaved422FieldsToGray(const ZuImage* plane, ZuImage* dst) {
  const int planeHeight = plane != nullptr ? plane->height : 0;
  // Uses the factor 1 weave of the colour converter, so gray and colour rows come from the same
  // plane rows.
  interleavedGray(plane, dst, [planeHeight](int r) { return fieldRow<1>(r, 1, planeHeight); });
}

void zuYCrCbToGray(const ZuImage* plane, ZuImage* dst) {
  if (!destinationFits(dst, 1)) return;
  const int w = dst->width, h = dst->height;
  if (!planeFits(plane, w - 1, 3, h - 1)) return;
  for (int r = 0; r < h; ++r) {
    const uint8_t* s = rowOf(plane, r);
    uint8_t* d = rowOf(dst, r);
    // Y is the first of the three bytes, so the chroma bytes are stepped over.
    for (int x = 0; x < w; ++x) d[x] = s[3 * x];
  }
}
