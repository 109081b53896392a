#include "ObjClassification/zuObjectClassifierHOG.h"

// Network configurations by quality profile. Pairs (a, b) per class in the order 2, 4, 16, 32,
// 0x40000000: a the rate at which the network names the class for an object of that class, b the
// rate at which it names it for an object of another class.
const zuClassifierNetConfig kZuClassifierNetConfigs[4] = {
    {0, "win32_l4_k8_e1_50", 32, {0.9f, 0.01f, 0.9f, 0.01f, 0.9f, 0.04f, 0.9f, 0.4f, 0.9f, 0.08f},
     200, 1, 8},
    {1, "win64_l4_k8_e1_50", 64, {0.9f, 0.01f, 0.9f, 0.01f, 0.9f, 0.01f, 0.9f, 0.4f, 0.9f, 0.08f},
     200, 1, 15},
    {2, "win64_l4_k12_e1_50", 64, {0.9f, 0.04f, 0.9f, 0.04f, 0.9f, 0.01f, 0.9f, 0.4f, 0.9f, 0.04f},
     200, 1, 15},
    {3, "win64_l6_k12_e1_50", 64, {0.9f, 0.01f, 0.9f, 0.02f, 0.9f, 0.01f, 0.9f, 0.4f, 0.9f, 0.08f},
     200, 1, 15},
};

int zuObjectClassifierHOG_VoteSlot(int classValue) {
  switch (classValue) {
    case 4: return kZuVoteClass4;
    case 2: return kZuVoteClass2;
    case 16: return kZuVoteClass16;
    case 32: return kZuVoteClass32;
    case 0x40000000: return kZuVoteClassOther;
    default: return -1;
  }
}

zuEngineResult zuObjectClassifierHOG_ScaleVote(zuObjectClassifierHOG* classifier,
                                               zuObjClassRecord* record, int classValue,
                                               float factor) {
  if (classifier == nullptr || record == nullptr) return ZU_RESULT_NULL;
  const int slot = zuObjectClassifierHOG_VoteSlot(classValue);
  if (slot < 0) return ZU_RESULT_BAD_ARG;
  float v = record->votes[slot] * factor;
  // NaN falls to the floor as well: a vote is never lost to an undefined product.
  if (!(v >= 0.00001f)) v = 0.00001f;
  if (v > 1.0f) v = 1.0f;
  record->votes[slot] = v;
  return ZU_RESULT_OK;
}
