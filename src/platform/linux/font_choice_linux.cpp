/*
 * Turns a face name and weight into a short, ordered list of font faces by asking fontconfig. The
 * chooser loads a configuration when constructed, and faces() puts a few probes to it through
 * match. Each answer joins the list only if it is a face not yet there, so the order of the probes
 * is the order of fallback.
 */
#include "platform/linux/font_choice_linux.hpp"

#include <malloc.h>

namespace velkar::os {
namespace {

// The symbols the window draws besides Latin and Thai letters.
constexpr FcChar32 kSymbols[] = {0x2022, 0x2197, 0x2190, 0x0E3F, 0x2026, 0x2014, 0x00B7, 0x2713};

struct Probe {
  const char* families;
  int weight;        // fontconfig's scale
  const char* lang;  // nullptr: any
  bool symbols;
};

FcPatternPtr match(FcConfig* system, const Probe& probe) {
  // The comma separates families in order of preference, so "Consolas,monospace" falls to the
  // generic family when the first is absent.
  FcPatternPtr pattern(FcNameParse(reinterpret_cast<const FcChar8*>(probe.families)));
  if (!pattern) return nullptr;
  FcPatternAddInteger(pattern.get(), FC_WEIGHT, probe.weight);
  if (probe.lang != nullptr) FcPatternAddString(pattern.get(), FC_LANG, reinterpret_cast<const FcChar8*>(probe.lang));
  if (probe.symbols) {
    FcCharSet* symbols = FcCharSetCreate();
    for (FcChar32 c : kSymbols) FcCharSetAddChar(symbols, c);
    FcPatternAddCharSet(pattern.get(), FC_CHARSET, symbols);
    // The pattern holds its own reference to the set, so this one can go.
    FcCharSetDestroy(symbols);
  }
  // FcFontMatch expects both steps first: the configuration's rules, then defaults for what is
  // still unset.
  FcConfigSubstitute(system, pattern.get(), FcMatchPattern);
  FcDefaultSubstitute(pattern.get());
  FcResult result = FcResultNoMatch;
  FcPatternPtr found(FcFontMatch(system, pattern.get(), &result));
  FcChar8* file = nullptr;
  // A face without a file counts as no match; same_face relies on the name being there.
  if (!found || FcPatternGetString(found.get(), FC_FILE, 0, &file) != FcResultMatch) return nullptr;
  // Drawn as the face is, never thickened by a synthetic bold: the weight asked
  // for comes from the nearest face the system has.
  FcPatternDel(found.get(), FC_EMBOLDEN);
  return found;
}

// One collection file can hold several faces, so the index counts too. A pattern without an index
// is taken as face 0.
bool same_face(const FcPattern* a, const FcPattern* b) {
  FcChar8* file_a = nullptr;
  FcChar8* file_b = nullptr;
  int index_a = 0;
  int index_b = 0;
  FcPatternGetString(a, FC_FILE, 0, &file_a);
  FcPatternGetString(b, FC_FILE, 0, &file_b);
  FcPatternGetInteger(a, FC_INDEX, 0, &index_a);
  FcPatternGetInteger(b, FC_INDEX, 0, &index_b);
  return FcStrCmp(file_a, file_b) == 0 && index_a == index_b;
}

// Fontconfig answers with the nearest font even when none fits fully, so several probes may return
// the same face. If one face answers them all, the list has one entry.
void add_unless_there(std::vector<FcPatternPtr>& faces, FcPatternPtr face) {
  if (!face) return;
  for (const FcPatternPtr& f : faces) {
    if (same_face(f.get(), face.get())) return;
  }
  faces.push_back(std::move(face));
}

}  // namespace

// The load may yield null, which faces() answers with an empty list.
FontChooser::FontChooser() : system_(FcInitLoadConfigAndFonts()) {}

FontChooser::~FontChooser() {
  if (system_ != nullptr) FcConfigDestroy(system_);
  // The system's configuration was most of the heap so far.
  malloc_trim(0);
}

std::vector<FcPatternPtr> FontChooser::faces(std::string_view face, int weight) const {
  std::vector<FcPatternPtr> faces;
  if (system_ == nullptr) return faces;
  // The two scales differ: OpenType 400 is 80 in fontconfig, and 700 is 200.
  const int fc_weight = FcWeightFromOpenType(weight);
  const bool mono = face == "Consolas";
  if (mono) {
    add_unless_there(faces, match(system_, {"Consolas,monospace", fc_weight, nullptr, false}));
    add_unless_there(faces, match(system_, {"Consolas,monospace", fc_weight, "th", false}));
  }
  add_unless_there(faces, match(system_, {"Segoe UI,sans-serif", fc_weight, nullptr, false}));
  add_unless_there(faces, match(system_, {"Segoe UI,sans-serif", fc_weight, "th", false}));
  add_unless_there(faces, match(system_, {"Segoe UI,sans-serif", fc_weight, nullptr, true}));
  return faces;
}

}  // namespace velkar::os
