#include "platform/linux/font_choice_linux.hpp"

#include <fontconfig/fontconfig.h>
#include <fmt/format.h>
#include <malloc.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace velkar::os {
namespace {

// The symbols the window draws besides Latin and Thai letters.
constexpr FcChar32 kSymbols[] = {0x2022, 0x2197, 0x2190, 0x0E3F, 0x2026, 0x2014, 0x00B7, 0x2713};

struct Face {
  std::string family;
  std::string file;
};

struct Probe {
  const char* families;
  int weight;
  const char* lang;  // nullptr: any
  bool symbols;
};

std::vector<Face> match(FcConfig* system, const Probe& probe) {
  std::vector<Face> faces;
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(probe.families));
  if (pattern == nullptr) return faces;
  FcPatternAddInteger(pattern, FC_WEIGHT, probe.weight);
  if (probe.lang != nullptr) FcPatternAddString(pattern, FC_LANG, reinterpret_cast<const FcChar8*>(probe.lang));
  if (probe.symbols) {
    FcCharSet* symbols = FcCharSetCreate();
    for (FcChar32 c : kSymbols) FcCharSetAddChar(symbols, c);
    FcPatternAddCharSet(pattern, FC_CHARSET, symbols);
    FcCharSetDestroy(symbols);
  }
  FcConfigSubstitute(system, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* found = FcFontMatch(system, pattern, &result);
  FcPatternDestroy(pattern);
  if (found == nullptr) return faces;
  FcChar8* family = nullptr;
  FcChar8* file = nullptr;
  if (FcPatternGetString(found, FC_FAMILY, 0, &family) == FcResultMatch &&
      FcPatternGetString(found, FC_FILE, 0, &file) == FcResultMatch) {
    faces.push_back({reinterpret_cast<const char*>(family), reinterpret_cast<const char*>(file)});
  }
  FcPatternDestroy(found);
  return faces;
}

// How the system renders its fonts (anti-aliasing, hinting, subpixel order),
// kept for the chosen ones: read from what it answers for the main face.
std::string rendering_rules(FcConfig* system) {
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("Segoe UI,sans-serif"));
  FcConfigSubstitute(system, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* found = FcFontMatch(system, pattern, &result);
  FcPatternDestroy(pattern);
  if (found == nullptr) return {};
  std::string rules;
  FcBool flag = FcFalse;
  int value = 0;
  for (const char* name : {FC_ANTIALIAS, FC_HINTING, FC_AUTOHINT, FC_EMBEDDED_BITMAP}) {
    if (FcPatternGetBool(found, name, 0, &flag) == FcResultMatch) {
      rules += fmt::format("<edit name=\"{}\" mode=\"assign\"><bool>{}</bool></edit>", name, flag ? "true" : "false");
    }
  }
  for (const char* name : {FC_HINT_STYLE, FC_RGBA, FC_LCD_FILTER}) {
    if (FcPatternGetInteger(found, name, 0, &value) == FcResultMatch) {
      rules += fmt::format("<edit name=\"{}\" mode=\"assign\"><int>{}</int></edit>", name, value);
    }
  }
  FcPatternDestroy(found);
  return rules.empty() ? rules : "<match target=\"font\">" + rules + "</match>";
}

std::string xml_text(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '&') {
      out += "&amp;";
    } else if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else {
      out += c;
    }
  }
  return out;
}

std::string prefer(const std::vector<Face>& faces) {
  std::vector<std::string> seen;
  std::string out;
  for (const Face& f : faces) {
    if (std::ranges::find(seen, f.family) != seen.end()) continue;
    seen.push_back(f.family);
    out += "<family>" + xml_text(f.family) + "</family>";
  }
  return out;
}

std::string alias(const char* family, const std::vector<Face>& faces) {
  return fmt::format("<alias binding=\"same\"><family>{}</family><prefer>{}</prefer></alias>", family, prefer(faces));
}

std::vector<Face> faces_of(FcConfig* system, std::initializer_list<Probe> probes) {
  std::vector<Face> faces;
  for (const Probe& p : probes) {
    auto found = match(system, p);
    faces.insert(faces.end(), found.begin(), found.end());
  }
  return faces;
}

}  // namespace

void use_chosen_fonts() {
  FcConfig* system = FcInitLoadConfigAndFonts();
  if (system == nullptr) return;
  // The window's weights: normal, semibold and bold; Thai text and the symbols
  // fall back in that order, as Pango would fall back through the system's set.
  const std::vector<Face> sans = faces_of(
      system, {{"Segoe UI,sans-serif", FC_WEIGHT_REGULAR, nullptr, false},
               {"Segoe UI,sans-serif", FC_WEIGHT_SEMIBOLD, nullptr, false},
               {"Segoe UI,sans-serif", FC_WEIGHT_BOLD, nullptr, false},
               {"Segoe UI,sans-serif", FC_WEIGHT_REGULAR, "th", false},
               {"Segoe UI,sans-serif", FC_WEIGHT_SEMIBOLD, "th", false},
               {"Segoe UI,sans-serif", FC_WEIGHT_BOLD, "th", false},
               {"Segoe UI,sans-serif", FC_WEIGHT_REGULAR, nullptr, true}});
  const std::vector<Face> mono =
      faces_of(system, {{"Consolas,monospace", FC_WEIGHT_BOLD, nullptr, false},
                        {"Consolas,monospace", FC_WEIGHT_BOLD, "th", false}});
  if (sans.empty() || mono.empty()) return FcConfigDestroy(system);

  FcConfig* chosen = FcConfigCreate();
  std::string rules = "<?xml version=\"1.0\"?><fontconfig>" + alias("Segoe UI", sans) + alias("sans-serif", sans);
  std::vector<Face> mono_then_sans = mono;
  mono_then_sans.insert(mono_then_sans.end(), sans.begin(), sans.end());
  rules += alias("Consolas", mono_then_sans) + alias("monospace", mono_then_sans) + rendering_rules(system);
  rules += "</fontconfig>";
  bool ok = FcConfigParseAndLoadFromMemory(chosen, reinterpret_cast<const FcChar8*>(rules.c_str()), FcFalse) == FcTrue;
  for (const Face& f : mono_then_sans) {
    ok = ok && FcConfigAppFontAddFile(chosen, reinterpret_cast<const FcChar8*>(f.file.c_str())) == FcTrue;
  }
  // Current, the chosen configuration holds a reference of its own; the system's
  // one (never current) goes with its last.
  if (ok) FcConfigSetCurrent(chosen);
  FcConfigDestroy(chosen);
  FcConfigDestroy(system);
  // The system's configuration was most of the heap so far: its pages go back.
  malloc_trim(0);
}

}  // namespace velkar::os
