#include "platform/linux/text_shaper_linux.hpp"

#include <cairo-ft.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MODULE_H
#include <fontconfig/fcfreetype.h>
#include <thai/thbrk.h>
#include <thai/thwbrk.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include "platform/linux/font_choice_linux.hpp"
#include "util/utf8.hpp"

namespace velkar::os {
namespace {

// What a cairo font face keeps alive: the FreeType face reads the font file's
// bytes HarfBuzz mapped, so the file is in memory once for both.
struct FaceHold {
  FT_Library library;
  FT_Face face;
  hb_blob_t* file;
};

const cairo_user_data_key_t kFaceHoldKey{};

void release_face_hold(void* data) {
  auto* hold = static_cast<FaceHold*>(data);
  FT_Done_Face(hold->face);
  hb_blob_destroy(hold->file);
  FT_Done_Library(hold->library);
  delete hold;
}

// A font file opened for shaping (HarfBuzz) and drawing (cairo on FreeType).
struct OpenFace {
  std::string file;
  int index = 0;
  hb_face_t* shaping = nullptr;
  cairo_font_face_t* drawing = nullptr;
};

std::string pattern_file(const FcPattern* pattern, int* index) {
  FcChar8* file = nullptr;
  FcPatternGetString(pattern, FC_FILE, 0, &file);
  *index = 0;
  FcPatternGetInteger(pattern, FC_INDEX, 0, index);
  return file != nullptr ? reinterpret_cast<const char*>(file) : "";
}

// HarfBuzz positions in 1/1024 pixel, each advance then rounded to a whole pixel:
// the steps of the layout the window had before, so texts keep their widths.
constexpr double kUnitsPerPixel = 1024;

// Rounded up, after a rounding to 1/1024 pixel: the metrics' float noise
// (23.0000001 for 23) never adds a pixel.
int whole_pixels_up(double pixels) { return static_cast<int>(std::ceil(std::round(pixels * 1024) / 1024)); }

}  // namespace

struct WindowFonts::Files {
  FT_Library library = nullptr;
  std::vector<OpenFace> faces;

  Files() {
    if (FT_Init_FreeType(&library) != 0) library = nullptr;
  }
  ~Files() {
    for (OpenFace& f : faces) {
      hb_face_destroy(f.shaping);
      cairo_font_face_destroy(f.drawing);
    }
    if (library != nullptr) FT_Done_Library(library);
  }
  Files(const Files&) = delete;
  Files& operator=(const Files&) = delete;

  // The file of the pattern, opened on first use; nullptr when it cannot be read.
  const OpenFace* open(const FcPattern* pattern) {
    int index = 0;
    std::string file = pattern_file(pattern, &index);
    for (const OpenFace& f : faces) {
      if (f.file == file && f.index == index) return &f;
    }
    if (library == nullptr || file.empty()) return nullptr;
    hb_blob_t* blob = hb_blob_create_from_file_or_fail(file.c_str());
    if (blob == nullptr) return nullptr;
    unsigned length = 0;
    const char* bytes = hb_blob_get_data(blob, &length);
    FT_Face ft = nullptr;
    if (FT_New_Memory_Face(library, reinterpret_cast<const FT_Byte*>(bytes), static_cast<FT_Long>(length), index,
                           &ft) != 0) {
      hb_blob_destroy(blob);
      return nullptr;
    }
    FcPatternPtr with_face(FcPatternDuplicate(pattern));
    FcPatternAddFTFace(with_face.get(), FC_FT_FACE, ft);
    cairo_font_face_t* drawing = cairo_ft_font_face_create_for_pattern(with_face.get());
    FT_Reference_Library(library);
    auto* hold = new FaceHold{library, ft, hb_blob_reference(blob)};
    if (cairo_font_face_set_user_data(drawing, &kFaceHoldKey, hold, release_face_hold) != CAIRO_STATUS_SUCCESS) {
      cairo_font_face_destroy(drawing);  // before the FreeType face it reads
      release_face_hold(hold);
      hb_blob_destroy(blob);
      return nullptr;
    }
    OpenFace opened{std::move(file), index, hb_face_create(blob, static_cast<unsigned>(index)), drawing};
    hb_blob_destroy(blob);
    faces.push_back(std::move(opened));
    return &faces.back();
  }
};

WindowFonts::WindowFonts(int dpi) : files_(std::make_unique<Files>()) {
  const FontChooser chooser;
  cairo_font_options_t* options = cairo_font_options_create();
  // Line heights and ascents in whole pixels, as the fonts' hinted metrics give them.
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_ON);
  for (std::size_t i = 0; i < ui::kFontCount; ++i) {
    const auto id = static_cast<ui::FontId>(i);
    const ui::WindowFont& wanted = ui::window_font(id);
    const double pixels = ui::font_pixel_height(id, dpi);
    for (const FcPatternPtr& pattern : chooser.faces(wanted.face, wanted.weight)) {
      const OpenFace* face = files_->open(pattern.get());
      if (face == nullptr) continue;
      SizedFace sized;
      sized.shaping = hb_font_create(face->shaping);
      const int scale = static_cast<int>(std::lround(pixels * kUnitsPerPixel));
      hb_font_set_scale(sized.shaping, scale, scale);
      cairo_matrix_t size;
      cairo_matrix_t device;
      cairo_matrix_init_scale(&size, pixels, pixels);
      cairo_matrix_init_identity(&device);
      sized.drawing = cairo_scaled_font_create(face->drawing, &size, &device, options);
      cairo_font_extents_t extents{};
      cairo_scaled_font_extents(sized.drawing, &extents);
      sized.ascent = whole_pixels_up(extents.ascent);
      sized.height = whole_pixels_up(extents.ascent + extents.descent);
      fonts_[i].push_back(sized);
    }
  }
  cairo_font_options_destroy(options);
}

ThBrk* WindowFonts::thai_breaker() const {
  // Tried once: without its dictionary Thai wraps between clusters.
  if (!thai_breaker_tried_) thai_breaker_.reset(th_brk_new(nullptr));
  thai_breaker_tried_ = true;
  return thai_breaker_.get();
}

void WindowFonts::ThaiBreakerFree::operator()(ThBrk* breaker) const { th_brk_delete(breaker); }

WindowFonts::~WindowFonts() {
  for (std::vector<SizedFace>& font : fonts_) {
    for (SizedFace& f : font) {
      hb_font_destroy(f.shaping);
      cairo_scaled_font_destroy(f.drawing);
    }
  }
}

namespace {

// One grapheme cluster as shaped: its bytes of the text, the face it was shaped
// in and its glyphs, advances rounded to whole pixels as the hinted layout does.
struct Cluster {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::size_t face = 0;
  double advance = 0;
  std::size_t first_glyph = 0;
  std::size_t glyph_count = 0;
};

struct ShapedGlyph {
  unsigned index;
  double x_offset;
  double y_offset;
  double advance;
};

struct Shaped {
  std::vector<Cluster> clusters;
  std::vector<ShapedGlyph> glyphs;

  double width(std::size_t from, std::size_t to) const {
    double w = 0;
    for (std::size_t i = from; i < to; ++i) w += clusters[i].advance;
    return w;
  }
};

// The code point at `at`, and where the next starts; an ill-formed sequence
// counts as one unknown character, as everywhere else in the program.
char32_t decode(std::string_view s, std::size_t at, std::size_t* next) {
  const Utf8Unit unit = decode_utf8_at(s, at);
  *next = at + unit.length;
  return unit.value.value_or(U'\uFFFD');
}

bool covers(const SizedFace& face, char32_t c) {
  hb_codepoint_t glyph = 0;
  return hb_font_get_nominal_glyph(face.shaping, c, &glyph) != 0;
}

// Spaces, controls and marks stay in the face of what precedes them: a space is
// no reason to change faces, and a mark belongs with its base.
bool keeps_face(char32_t c) {
  switch (hb_unicode_general_category(hb_unicode_funcs_get_default(), c)) {
    case HB_UNICODE_GENERAL_CATEGORY_SPACE_SEPARATOR:
    case HB_UNICODE_GENERAL_CATEGORY_CONTROL:
    case HB_UNICODE_GENERAL_CATEGORY_FORMAT:
    case HB_UNICODE_GENERAL_CATEGORY_LINE_SEPARATOR:
    case HB_UNICODE_GENERAL_CATEGORY_PARAGRAPH_SEPARATOR:
      return true;
    default:
      return false;
  }
}

bool is_mark(char32_t c) {
  switch (hb_unicode_general_category(hb_unicode_funcs_get_default(), c)) {
    case HB_UNICODE_GENERAL_CATEGORY_NON_SPACING_MARK:
    case HB_UNICODE_GENERAL_CATEGORY_SPACING_MARK:
    case HB_UNICODE_GENERAL_CATEGORY_ENCLOSING_MARK:
      return true;
    default:
      return false;
  }
}

// The first face that has the character, in the font's order.
std::size_t face_for(std::span<const SizedFace> faces, char32_t c, std::optional<std::size_t> current) {
  if (current && (keeps_face(c) || (is_mark(c) && covers(faces[*current], c)))) return *current;
  for (std::size_t i = 0; i < faces.size(); ++i) {
    if (covers(faces[i], c)) return i;
  }
  return current.value_or(0);
}

void shape_run(std::span<const SizedFace> faces, std::size_t face, std::string_view text, std::size_t begin,
               std::size_t end, hb_buffer_t* buffer, Shaped& out) {
  hb_buffer_clear_contents(buffer);
  hb_buffer_add_utf8(buffer, text.data(), static_cast<int>(text.size()), static_cast<unsigned>(begin),
                     static_cast<int>(end - begin));
  hb_buffer_guess_segment_properties(buffer);
  hb_buffer_set_direction(buffer, HB_DIRECTION_LTR);
  hb_shape(faces[face].shaping, buffer, nullptr, 0);
  unsigned count = 0;
  const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &count);
  const hb_glyph_position_t* at = hb_buffer_get_glyph_positions(buffer, nullptr);
  const std::size_t first_cluster = out.clusters.size();
  for (unsigned i = 0; i < count; ++i) {
    if (out.clusters.size() == first_cluster || out.clusters.back().begin != info[i].cluster) {
      if (out.clusters.size() > first_cluster) out.clusters.back().end = info[i].cluster;
      out.clusters.push_back({info[i].cluster, end, face, 0, out.glyphs.size(), 0});
    }
    const ShapedGlyph glyph{info[i].codepoint, std::round(at[i].x_offset / kUnitsPerPixel),
                            std::round(at[i].y_offset / kUnitsPerPixel), std::round(at[i].x_advance / kUnitsPerPixel)};
    out.glyphs.push_back(glyph);
    out.clusters.back().advance += glyph.advance;
    ++out.clusters.back().glyph_count;
  }
}

struct BufferDestroy {
  void operator()(hb_buffer_t* buffer) const { hb_buffer_destroy(buffer); }
};

// The text's bytes [begin, end) on one line: split into runs of one face each,
// every run shaped with the whole text around it as context.
Shaped shape(std::span<const SizedFace> faces, std::string_view text, std::size_t begin, std::size_t end) {
  Shaped out;
  if (faces.empty() || begin >= end) return out;
  const std::unique_ptr<hb_buffer_t, BufferDestroy> owned(hb_buffer_create());
  hb_buffer_t* buffer = owned.get();
  std::optional<std::size_t> current;
  std::size_t run_begin = begin;
  for (std::size_t at = begin; at < end;) {
    std::size_t next = at;
    const std::size_t face = face_for(faces, decode(text, at, &next), current);
    if (current && face != *current) {
      shape_run(faces, *current, text, run_begin, at, buffer, out);
      run_begin = at;
    }
    current = face;
    at = std::min(next, end);
  }
  shape_run(faces, *current, text, run_begin, end, buffer, out);
  return out;
}

bool is_space_cluster(std::string_view text, const Cluster& c) {
  for (std::size_t i = c.begin; i < c.end; ++i) {
    if (text[i] != ' ' && text[i] != '\t') return false;
  }
  return true;
}

bool is_thai_letter(char32_t c) { return c >= 0x0E01 && c <= 0x0E5B; }

// Where a line may end inside [begin, end) of the text: after spaces, after a
// hyphen between letters, and between Thai words (Thai writes no spaces between
// them; libthai's dictionary finds them). Byte offsets the next line would start at.
std::vector<std::size_t> break_opportunities(const WindowFonts& fonts, std::string_view text, std::size_t begin,
                                             std::size_t end) {
  std::vector<std::size_t> breaks;
  ThBrk* thai = nullptr;
  std::vector<std::size_t> offsets;  // of the Thai run's characters, and its end
  std::wstring thai_run;
  auto break_thai_run = [&] {
    if (thai_run.size() > 1) {
      if (thai == nullptr) thai = fonts.thai_breaker();
      std::vector<int> at(thai_run.size());
      const int found =
          thai != nullptr ? th_brk_wc_find_breaks(thai, reinterpret_cast<const thwchar_t*>(thai_run.c_str()), at.data(),
                                       at.size())
               : 0;
      for (int i = 0; i < found; ++i) {
        const auto index = static_cast<std::size_t>(at[static_cast<std::size_t>(i)]);
        if (index > 0 && index < thai_run.size()) breaks.push_back(offsets[index]);
      }
    }
    thai_run.clear();
    offsets.clear();
  };
  char32_t previous = 0;
  for (std::size_t at = begin; at < end;) {
    std::size_t next = at;
    const char32_t c = decode(text, at, &next);
    if (is_thai_letter(c)) {
      thai_run.push_back(static_cast<wchar_t>(c));
      offsets.push_back(at);
    } else {
      break_thai_run();
    }
    if (at > begin && c != ' ' && c != '\t' && (previous == ' ' || previous == '\t' || previous == 0x200B)) {
      breaks.push_back(at);
    }
    if (at > begin && previous == '-' && c > 0x40 && next < end) breaks.push_back(at);
    previous = c;
    at = next;
  }
  break_thai_run();
  std::ranges::sort(breaks);
  return breaks;
}

// Cluster ranges [first, last) of the lines a paragraph wraps into: at the last
// word boundary that fits, else (one word longer than the line) at the last
// cluster that fits. Spaces at a line's end may run past the width.
std::vector<std::pair<std::size_t, std::size_t>> wrap(const WindowFonts& fonts, std::string_view text,
                                                      const Shaped& shaped, double width, std::size_t begin,
                                                      std::size_t end) {
  const std::size_t n = shaped.clusters.size();
  if (shaped.width(0, n) <= width) return {{0, n}};
  const std::vector<std::size_t> breaks = break_opportunities(fonts, text, begin, end);
  auto breaks_before = [&](std::size_t cluster) {
    return std::ranges::binary_search(breaks, shaped.clusters[cluster].begin);
  };
  std::vector<std::pair<std::size_t, std::size_t>> lines;
  std::size_t start = 0;
  while (start < n) {
    double x = 0;
    std::size_t last_break = 0;
    std::size_t i = start;
    for (; i < n; ++i) {
      if (i > start && breaks_before(i)) last_break = i;
      const Cluster& c = shaped.clusters[i];
      if (x + c.advance > width && !is_space_cluster(text, c)) break;
      x += c.advance;
    }
    const std::size_t stop = i == n ? n : last_break > start ? last_break : std::max(i, start + 1);
    lines.emplace_back(start, stop);
    start = stop;
  }
  return lines;
}

// A line of clusters [first, last) as glyph runs from x = 0, with its height.
TextLine place(std::span<const SizedFace> faces, const Shaped& shaped, std::size_t first, std::size_t last,
               const Shaped* ellipsis, TextLayout& layout) {
  TextLine line;
  line.begin = first < shaped.clusters.size() ? shaped.clusters[first].begin : 0;
  int descent = 0;
  double pen = 0;
  auto add = [&](const Shaped& from, std::size_t a, std::size_t b) {
    for (std::size_t i = a; i < b; ++i) {
      const Cluster& c = from.clusters[i];
      const SizedFace* face = &faces[c.face];
      if (line.runs.empty() || line.runs.back().face != face) line.runs.push_back({face, {}});
      line.ascent = std::max(line.ascent, face->ascent);
      descent = std::max(descent, face->height - face->ascent);
      double x = pen;
      for (std::size_t g = c.first_glyph; g < c.first_glyph + c.glyph_count; ++g) {
        const ShapedGlyph& glyph = from.glyphs[g];
        line.runs.back().glyphs.push_back({glyph.index, x + glyph.x_offset, -glyph.y_offset});
        if (glyph.index == 0) ++layout.unknown_glyphs;
        x += glyph.advance;
      }
      pen += c.advance;
    }
  };
  add(shaped, first, last);
  if (ellipsis != nullptr) add(*ellipsis, 0, ellipsis->clusters.size());
  if (line.runs.empty()) {
    line.ascent = faces[0].ascent;
    descent = faces[0].height - faces[0].ascent;
  }
  line.height = line.ascent + descent;
  return line;
}

double aligned_x(ui::RectI rect, double line_width, unsigned flags) {
  const double room = rect.right - rect.left - line_width;
  switch (ui::text_flags::alignment(flags)) {
    case ui::text_flags::kCenter:
      return rect.left + room / 2;
    case ui::text_flags::kRight:
      return rect.left + room;
    default:
      return rect.left;
  }
}

// The width of the clusters [first, last) without the spaces that end them.
double inked_width(std::string_view text, const Shaped& shaped, std::size_t first, std::size_t last) {
  while (last > first && is_space_cluster(text, shaped.clusters[last - 1])) --last;
  return shaped.width(first, last);
}

TextLayout single_line(std::span<const SizedFace> faces, ui::RectI rect, std::string_view utf8, unsigned flags,
                       const double* at_x) {
  TextLayout layout;
  const Shaped shaped = shape(faces, utf8, 0, utf8.size());
  const double width = rect.right - rect.left;
  std::size_t kept = shaped.clusters.size();
  double line_width = shaped.width(0, kept);
  Shaped ellipsis;
  if (at_x == nullptr && line_width > width) {
    constexpr std::string_view kEllipsis = "\u2026";
    ellipsis = shape(faces, kEllipsis, 0, kEllipsis.size());
    const double room = width - ellipsis.width(0, ellipsis.clusters.size());
    while (kept > 0 && shaped.width(0, kept) > room) --kept;
    line_width = shaped.width(0, kept) + ellipsis.width(0, ellipsis.clusters.size());
    layout.ellipsized = true;
  }
  TextLine line = place(faces, shaped, 0, kept, layout.ellipsized ? &ellipsis : nullptr, layout);
  line.top = rect.top + (rect.bottom - rect.top - line.height) / 2;
  line.x = at_x != nullptr ? std::round(*at_x) : aligned_x(rect, line_width, flags);
  layout.lines.push_back(std::move(line));
  return layout;
}

TextLayout paragraph(const WindowFonts& fonts, std::span<const SizedFace> faces, ui::RectI rect,
                     std::string_view utf8, unsigned flags) {
  TextLayout layout;
  int top = rect.top;
  std::size_t begin = 0;
  while (begin <= utf8.size()) {
    const std::size_t feed = std::min(utf8.find('\n', begin), utf8.size());
    const Shaped shaped = shape(faces, utf8, begin, feed);
    for (auto [first, last] : wrap(fonts, utf8, shaped, rect.right - rect.left, begin, feed)) {
      TextLine line = place(faces, shaped, first, last, nullptr, layout);
      line.top = top;
      line.x = aligned_x(rect, inked_width(utf8, shaped, first, last), flags);
      top += line.height;
      layout.lines.push_back(std::move(line));
    }
    if (shaped.clusters.empty()) {
      top += place(faces, shaped, 0, 0, nullptr, layout).height;
    }
    begin = feed + 1;
  }
  return layout;
}

}  // namespace

TextLayout layout_text(const WindowFonts& fonts, ui::FontId font, ui::RectI rect, std::string_view utf8,
                       unsigned flags, const double* at_x) {
  const std::span<const SizedFace> faces = fonts.faces(font);
  if (faces.empty() || utf8.empty()) return {};
  if (at_x != nullptr || ui::text_flags::single_line(flags)) return single_line(faces, rect, utf8, flags, at_x);
  return paragraph(fonts, faces, rect, utf8, flags);
}

void show_text(cairo_t* cr, const TextLayout& text, ui::RectI clip, ui::ColorRef color) {
  cairo_save(cr);
  cairo_rectangle(cr, clip.left, clip.top, clip.right - clip.left, clip.bottom - clip.top);
  cairo_clip(cr);
  cairo_set_source_rgb(cr, (color & 0xFF) / 255.0, ((color >> 8) & 0xFF) / 255.0, ((color >> 16) & 0xFF) / 255.0);
  std::vector<cairo_glyph_t> glyphs;
  for (const TextLine& line : text.lines) {
    const double baseline = line.top + line.ascent;
    for (const GlyphRun& run : line.runs) {
      glyphs.clear();
      for (const PlacedGlyph& g : run.glyphs) glyphs.push_back({g.index, line.x + g.x, baseline + g.y});
      cairo_set_scaled_font(cr, run.face->drawing);
      cairo_show_glyphs(cr, glyphs.data(), static_cast<int>(glyphs.size()));
    }
  }
  cairo_restore(cr);
}

float text_advance(const WindowFonts& fonts, ui::FontId font, std::string_view utf8) {
  double widest = 0;
  std::size_t begin = 0;
  while (begin < utf8.size()) {
    const std::size_t feed = std::min(utf8.find('\n', begin), utf8.size());
    const Shaped shaped = shape(fonts.faces(font), utf8, begin, feed);
    widest = std::max(widest, shaped.width(0, shaped.clusters.size()));
    begin = feed + 1;
  }
  return static_cast<float>(std::ceil(widest));
}

std::vector<float> caret_positions(const WindowFonts& fonts, ui::FontId font, std::string_view utf8,
                                   std::span<const std::size_t> offsets) {
  const Shaped shaped = shape(fonts.faces(font), utf8, 0, utf8.size());
  std::vector<float> xs;
  xs.reserve(offsets.size());
  std::size_t cluster = 0;
  double start = 0;  // of the cluster
  for (std::size_t offset : offsets) {
    while (cluster < shaped.clusters.size() && shaped.clusters[cluster].end <= offset) {
      start += shaped.clusters[cluster].advance;
      ++cluster;
    }
    double x = start;
    if (cluster < shaped.clusters.size() && offset > shaped.clusters[cluster].begin) {
      // Inside a cluster: its width shared among its characters, as far as the offset.
      const Cluster& c = shaped.clusters[cluster];
      std::size_t before = 0;
      std::size_t all = 0;
      for (std::size_t at = c.begin; at < c.end;) {
        std::size_t next = at;
        decode(utf8, at, &next);
        ++all;
        if (next <= offset) ++before;
        at = next;
      }
      x += c.advance * static_cast<double>(before) / static_cast<double>(std::max<std::size_t>(all, 1));
    }
    xs.push_back(static_cast<float>(x));
  }
  return xs;
}

}  // namespace velkar::os
