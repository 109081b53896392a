// zuRunSettings: how the host program sets properties. A --set names one scalar by its id; the
// property registry tells its cell (float, or int for int and enumeration types), and ids the
// registry leaves without a type take the cell the user names (ID=VALUE:float or :int). A
// property document is applied entry by entry, so a refusal names its entry, key and field;
// entries the engine's own import skips but the scalar setter serves (the untyped tuning ids)
// are set here with the cell their "type" names. Values outside the range the registry
// publishes, and ids the engine does not know, are warned about on standard error; what the
// engine does with them is its own affair.
#ifndef ZU_TOOLS_ZURUNSETTINGS_H
#define ZU_TOOLS_ZURUNSETTINGS_H

#include <cstdint>
#include <string>

#include "zuengine/zuEngineManager.h"

namespace zuRun {

struct Setting {
  int id = 0;
  bool isInt = false;  // the cell: a 32-bit int, else an IEEE float
  bool typed = true;   // false: the registry gives the id no type, the user named the cell
  int32_t intValue = 0;
  float floatValue = 0.0f;
  double value = 0.0;  // as written
  std::string valueText;
};

// Parses ID=VALUE[:int|:float]. probe is an engine instance that answers which ids the scalar
// functions serve. false with *error for a malformed text, an id that no scalar function
// serves, a text, record, collection or array property (collections and the like point to
// --properties), a read-only id, a cell type that contradicts the registry, an untyped id
// without one, or a value the cell cannot hold.
bool parseSetting(zuEngine* probe, const std::string& text, Setting* out, std::string* error);

// The warning for a value outside the range the registry publishes for id, or "". The engine's
// own default is never warned about, even where it lies outside that range (1105 = 2). isInt
// names the cell the default is read in.
std::string rangeWarning(zuEngine* engine, int id, double value, bool isInt);

// Sets s on the engine. false with *error when the engine refuses it; a value that reads back
// otherwise than it was set gives a warning on standard error.
bool applySetting(zuEngine* engine, const Setting& s, std::string* error);

// The value read back in the cell it was set in, e.g. "70 (float)".
std::string readBack(zuEngine* engine, const Setting& s);

// Applies the property document text (read from path) entry by entry: the first entry of the
// video scale factor first, then the others in document order. false with *error naming the
// entry (and key and field where the host or the engine can tell) at the first refusal; the
// entries applied before it stay applied.
bool applyDocument(zuEngine* engine, const std::string& path, const std::string& text,
                   std::string* error);

// The engine's own export of its current property document.
bool exportDocument(zuEngine* engine, std::string* text, std::string* error);

// "warning: ..." on standard error.
void warn(const std::string& text);

}  // namespace zuRun

#endif  // ZU_TOOLS_ZURUNSETTINGS_H
