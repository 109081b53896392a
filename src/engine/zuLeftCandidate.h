// zuLeftCandidate: one stationary region of the left/removed-object detector, the element of its
// candidate and confirmed lists and of the candidate lists of its two candidate methods (frame
// difference and motion history). The lists are zuIdList arrays (the first word is the id).
#ifndef ZU_ENGINE_ZULEFTCANDIDATE_H
#define ZU_ENGINE_ZULEFTCANDIDATE_H

#include <cstdint>

#include "CommonClasses/zuRect.h"

// Candidate kinds.
enum : int32_t { ZU_LEFT_TYPE_UNDECIDED = 0, ZU_LEFT_TYPE_LEFT = 1, ZU_LEFT_TYPE_REMOVED = 2 };

struct zuLeftCandidate {
  int32_t id;                // object id that created the record
  int32_t life;              // 1 when seen; counts down while not seen; dropped at -3
  ZuRect box;                // internal pixels
  uint32_t lastSeen;         // engine ms of the last frame the record matched an object
  uint32_t created;          // engine ms of creation
  uint32_t stillTime;        // ms seen on consecutive checks, saturating at 0x7fffffff
  uint32_t lastValidation;   // engine ms of the last network check
  int32_t validated;         // result of the last network check (0 or 1)
  int32_t matched;           // candidate list: 1 when the record matched an object this frame
  int32_t type;              // ZU_LEFT_TYPE_*
  uint32_t timeout;          // ms; 5000 at creation, extended while the candidate is hidden
  int32_t zoneKey;           // key of the zone that admitted a confirmed record
};

static_assert(sizeof(zuLeftCandidate) == 60, "zuLeftCandidate is fifteen 32-bit words");

#endif  // ZU_ENGINE_ZULEFTCANDIDATE_H
