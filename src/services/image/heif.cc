// HEIF and HEIC frames through libheif. libheif applies the irot and imir of an image item itself; the
// EXIF orientation is applied only when the frame's item has neither, which libheif 1.15 cannot tell, so a
// small reader of the file's item properties below does. Camera files carry both, for readers that know one.
#include <libheif/heif.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <unordered_map>
#include <memory>
#include <vector>

#include "services/image/raster.h"

namespace vesk::image {

namespace {

using base::Error;

// libheif reads from the source through this.
struct Reader {
  const Source* source;
  std::int64_t position = 0;
};

const heif_reader kReader = {
    1,
    [](void* u) -> std::int64_t { return static_cast<Reader*>(u)->position; },
    [](void* data, size_t size, void* u) -> int {
      auto* r = static_cast<Reader*>(u);
      long long n = r->source->read_at(static_cast<std::uint64_t>(r->position), data, size);
      if (n != static_cast<long long>(size)) return -1;
      r->position += static_cast<std::int64_t>(size);
      return 0;
    },
    [](std::int64_t position, void* u) -> int {
      auto* r = static_cast<Reader*>(u);
      if (position < 0 || static_cast<std::uint64_t>(position) > r->source->size()) return -1;
      r->position = position;
      return 0;
    },
    [](std::int64_t target, void* u) -> heif_reader_grow_status {
      auto* r = static_cast<Reader*>(u);
      return static_cast<std::uint64_t>(target) > r->source->size() ? heif_reader_grow_status_size_beyond_eof
                                                                     : heif_reader_grow_status_size_reached;
    },
};

// libheif's own cap on a side, tested on the ispe of every item as the file is read. A grid's sides are
// 16-bit numbers, so no legitimate side is longer; the pixel budget below is the real cap.
constexpr int kMaxSide = 65536;

bool limit_exceeded(const heif_error& e) {
  return e.code == heif_error_Memory_allocation_error && e.subcode == heif_suberror_Security_limit_exceeded;
}
bool codec_missing(const heif_error& e) {
  return e.subcode == heif_suberror_Unsupported_codec || e.code == heif_error_Decoder_plugin_error;
}

std::string failure(const heif_error& e, Failure step) {
  if (limit_exceeded(e)) return std::string(kImageTooLarge);
  if (codec_missing(e)) return std::string(kCodecUnavailable);
  return error_of(step);
}

// --- the item-property reader: does the primary item carry an irot or an imir? ---

enum class Turned { No, Yes, Unknown };

struct Box {
  std::string_view type;
  std::string_view payload;
};

// The boxes of `data` in order; stops at the first that does not fit.
std::vector<Box> boxes_in(std::string_view data) {
  std::vector<Box> out;
  std::size_t pos = 0;
  while (data.size() - pos >= 8) {
    auto b = [&](std::size_t k) { return static_cast<std::uint64_t>(static_cast<unsigned char>(data[pos + k])); };
    std::uint64_t size = b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
    std::size_t header = 8;
    if (size == 1) {
      if (data.size() - pos < 16) break;
      size = 0;
      for (int k = 8; k < 16; ++k) size = size << 8 | b(k);
      header = 16;
    } else if (size == 0) {
      size = data.size() - pos;
    }
    if (size < header || size > data.size() - pos) break;
    out.push_back({data.substr(pos + 4, 4), data.substr(pos + header, size - header)});
    pos += size;
  }
  return out;
}

std::uint32_t be(std::string_view s, std::size_t at, int bytes) {
  std::uint32_t v = 0;
  for (int k = 0; k < bytes; ++k) v = v << 8 | static_cast<unsigned char>(s[at + k]);
  return v;
}

// What the file's item boxes say of one item.
struct ItemFacts {
  std::uint32_t id = 0;
  Turned turned = Turned::Unknown;
  std::string type;  // its item type ("hvc1", "av01", "grid", ...), empty when unknown
  // Where its data lies: in the file (construction method 0) or in the idat box (1).
  int method = -1;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> extents;  // offset, length
};

std::uint64_t be_n(std::string_view s, std::size_t at, std::size_t bytes) {
  std::uint64_t v = 0;
  for (std::size_t k = 0; k < bytes; ++k) v = v << 8 | static_cast<unsigned char>(s[at + k]);
  return v;
}

// Each iloc entry `wanted` accepts, with its construction method and extents, in one pass over the box.
template <typename Wanted, typename Found>
void each_location(std::string_view iloc, Wanted wanted, Found found) {
  if (iloc.size() < 8) return;
  int version = static_cast<unsigned char>(iloc[0]);
  if (version > 2) return;
  std::size_t offset_size = static_cast<unsigned char>(iloc[4]) >> 4, length_size = iloc[4] & 15;
  std::size_t base_size = static_cast<unsigned char>(iloc[5]) >> 4;
  std::size_t index_size = version >= 1 ? (iloc[5] & 15) : 0;
  // Field widths outside these are read by libheif as nothing at all, so an entry that uses them means
  // something else to it than to us: such a table is not read.
  auto readable = [](std::size_t n) { return n == 0 || n == 1 || n == 2 || n == 4 || n == 8; };
  if (!readable(offset_size) || !readable(length_size) || !readable(base_size) || !readable(index_size)) return;
  std::size_t id_size = version == 2 ? 4 : 2;
  std::size_t pos = 6;
  if (iloc.size() - pos < id_size) return;
  std::uint64_t count = be_n(iloc, pos, id_size);
  pos += id_size;
  for (std::uint64_t k = 0; k < count; ++k) {
    std::size_t head = id_size + (version >= 1 ? 2 : 0) + 2 + base_size + 2;
    if (iloc.size() - pos < head) return;
    std::uint64_t id = be_n(iloc, pos, id_size);
    pos += id_size;
    int method = 0;
    if (version >= 1) {
      method = iloc[pos + 1] & 15;
      pos += 2;
    }
    pos += 2;  // data reference index
    std::uint64_t base = be_n(iloc, pos, base_size);
    pos += base_size;
    std::uint64_t extents = be_n(iloc, pos, 2);
    pos += 2;
    std::size_t each = index_size + offset_size + length_size;
    if ((iloc.size() - pos) / (each ? each : 1) < extents) return;
    if (wanted(id)) {
      std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;
      for (std::uint64_t e = 0; e < extents; ++e) {
        std::size_t at = pos + e * each + index_size;
        spans.emplace_back(base + be_n(iloc, at, offset_size), be_n(iloc, at + offset_size, length_size));
      }
      if (!found(id, method, std::move(spans))) return;
    }
    pos += extents * each;
  }
}

// The iloc entry of `item`, into `facts`.
void locate(std::string_view iloc, std::uint32_t item, ItemFacts& facts) {
  each_location(
      iloc, [&](std::uint64_t id) { return id == item; },
      [&](std::uint64_t, int method, std::vector<std::pair<std::uint64_t, std::uint64_t>> spans) {
        facts.method = method;
        facts.extents = std::move(spans);
        return false;
      });
}

// Every item's id and type from the iinf box (infe versions 2 and 3; older entries name no type).
std::vector<std::pair<std::uint32_t, std::string_view>> item_types(std::string_view iinf) {
  std::vector<std::pair<std::uint32_t, std::string_view>> out;
  if (iinf.size() < 6) return out;
  std::size_t skip = iinf[0] == 0 ? 6 : 8;  // version, flags, entry count
  for (const auto& e : boxes_in(iinf.substr(std::min(skip, iinf.size())))) {
    // Version and flags, item id (16 or 32 bits), protection index, item type.
    if (e.type != "infe" || e.payload.size() < 12) continue;
    int version = static_cast<unsigned char>(e.payload[0]);
    if (version < 2) continue;
    std::size_t id_bytes = version == 2 ? 2 : 4;
    if (e.payload.size() < 4 + id_bytes + 2 + 4) continue;
    out.emplace_back(be(e.payload, 4, static_cast<int>(id_bytes)), e.payload.substr(4 + id_bytes + 2, 4));
  }
  return out;
}

// The meta box's item boxes by type.
struct MetaBoxes {
  std::string_view iinf, iloc, idat, ipco, ipma;
  std::optional<std::uint32_t> primary;
};

MetaBoxes meta_boxes(std::string_view meta) {
  MetaBoxes m;
  if (meta.size() < 4) return m;
  for (const auto& c : boxes_in(meta.substr(4))) {  // behind the full box's version and flags
    if (c.type == "pitm" && c.payload.size() >= 6) {
      m.primary = c.payload[0] == 0 ? be(c.payload, 4, 2) : (c.payload.size() >= 8 ? be(c.payload, 4, 4) : 0);
    } else if (c.type == "iinf") {
      m.iinf = c.payload;
    } else if (c.type == "iloc") {
      m.iloc = c.payload;
    } else if (c.type == "idat") {
      m.idat = c.payload;
    } else if (c.type == "iprp") {
      for (const auto& p : boxes_in(c.payload)) {
        if (p.type == "ipco") m.ipco = p.payload;
        if (p.type == "ipma") m.ipma = p.payload;
      }
    }
  }
  return m;
}

// The meta box's facts on `item`, or on the primary item when none is named.
ItemFacts item_facts(std::string_view meta, std::optional<std::uint32_t> item, std::string_view* idat) {
  ItemFacts out;
  MetaBoxes m = meta_boxes(meta);
  *idat = m.idat;
  if (!item) item = m.primary;
  if (!item) return out;
  out.id = *item;
  locate(m.iloc, *item, out);
  for (const auto& [id, type] : item_types(m.iinf)) {
    if (id == *item) out.type = std::string(type);
  }
  std::string_view ipco = m.ipco, ipma = m.ipma;
  if (ipma.size() < 8) return out;
  std::vector<std::string_view> properties;
  for (const auto& p : boxes_in(ipco)) properties.push_back(p.type);
  int version = static_cast<unsigned char>(ipma[0]);
  bool wide = (static_cast<unsigned char>(ipma[3]) & 1) != 0;
  std::uint32_t entries = be(ipma, 4, 4);
  std::size_t pos = 8;
  for (std::uint32_t e = 0; e < entries; ++e) {
    std::size_t id_bytes = version < 1 ? 2 : 4;
    if (ipma.size() - pos < id_bytes + 1) return out;
    std::uint32_t id = be(ipma, pos, static_cast<int>(id_bytes));
    std::size_t count = static_cast<unsigned char>(ipma[pos + id_bytes]);
    pos += id_bytes + 1;
    std::size_t each = wide ? 2 : 1;
    if (ipma.size() - pos < count * each) return out;
    if (id == *item) {
      out.turned = Turned::No;
      for (std::size_t k = 0; k < count; ++k) {
        std::uint32_t index = be(ipma, pos + k * each, static_cast<int>(each)) & (wide ? 0x7FFF : 0x7F);
        if (index == 0 || index > properties.size()) continue;
        auto type = properties[index - 1];
        if (type == "irot" || type == "imir") out.turned = Turned::Yes;
      }
      return out;
    }
    pos += count * each;
  }
  out.turned = Turned::No;
  return out;
}

// Finds the top-level meta box and reads it; a meta box larger than this is no file of ours to turn.
constexpr std::uint64_t kMaxMetaBytes = 16u << 20;

std::optional<std::string> read_meta(const Source& source) {
  std::uint64_t pos = 0;
  for (int k = 0; k < 64 && pos + 8 <= source.size(); ++k) {
    unsigned char h[16];
    long long got = source.read_at(pos, h, 16);
    if (got < 8) return std::nullopt;
    std::uint64_t size = static_cast<std::uint64_t>(h[0]) << 24 | h[1] << 16 | h[2] << 8 | h[3];
    std::uint64_t header = 8;
    if (size == 1) {
      if (got < 16) return std::nullopt;
      size = 0;
      for (int b = 8; b < 16; ++b) size = size << 8 | h[b];
      header = 16;
    } else if (size == 0) {
      size = source.size() - pos;
    }
    if (size < header || size > source.size() - pos) return std::nullopt;
    if (std::memcmp(h + 4, "meta", 4) == 0) {
      if (size - header > kMaxMetaBytes) return std::nullopt;
      std::string meta(static_cast<std::size_t>(size - header), '\0');
      if (source.read_at(pos + header, meta.data(), meta.size()) != static_cast<long long>(meta.size())) {
        return std::nullopt;
      }
      return meta;
    }
    pos += size;
  }
  return std::nullopt;
}

// The canvas a derived item declares (a grid, or an overlay): libheif allocates the whole canvas by it,
// whatever the item's ispe says, so it must pass the pixel budget too. None when the item is neither or its
// data cannot be read.
std::optional<std::pair<std::uint64_t, std::uint64_t>> canvas_size(const Source& source, const ItemFacts& item,
                                                                   std::string_view idat) {
  // grid: version, flags, rows - 1, columns - 1; iovl: version, flags, four 16-bit fill values. Then the
  // output width and height, in 16 or (flags bit 0) 32 bits.
  std::size_t sizes_at = item.type == "grid" ? 4 : item.type == "iovl" ? 10 : 0;
  if (!sizes_at || item.extents.empty()) return std::nullopt;
  auto [offset, length] = item.extents.front();
  std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(length, sizes_at + 8));
  std::string data(want, '\0');
  if (item.method == 0) {
    if (source.read_at(offset, data.data(), data.size()) != static_cast<long long>(data.size())) return std::nullopt;
  } else if (item.method == 1) {
    if (offset > idat.size() || want > idat.size() - offset) return std::nullopt;
    data = std::string(idat.substr(static_cast<std::size_t>(offset), want));
  } else {
    return std::nullopt;
  }
  if (data.size() < 2) return std::nullopt;
  std::size_t field = (data[1] & 1) ? 4 : 2;
  if (data.size() < sizes_at + 2 * field) return std::nullopt;
  return std::pair{be_n(data, sizes_at, field), be_n(data, sizes_at + field, field)};
}

// Every derived item's canvas against the pixel budget, not only the shown one's: libheif decodes a grid's
// tiles and an overlay's layers through the same road, so a tile that is itself an overlay (or a grid)
// allocates its own declared canvas, on a decoding thread, before anything is pasted. A derived item whose
// canvas cannot be read here is refused: libheif may read it otherwise and allocate what it says.
base::Result<void> check_derived_canvases(const Source& source, std::string_view meta) {
  MetaBoxes m = meta_boxes(meta);
  std::unordered_map<std::uint64_t, std::string_view> derived;
  for (const auto& [id, type] : item_types(m.iinf)) {
    if (type == "grid" || type == "iovl") derived.emplace(id, type);
  }
  if (derived.empty()) return {};
  base::Result<void> verdict;
  each_location(
      m.iloc, [&](std::uint64_t id) { return derived.count(id) > 0; },
      [&](std::uint64_t id, int method, std::vector<std::pair<std::uint64_t, std::uint64_t>> spans) {
        ItemFacts item;
        item.id = static_cast<std::uint32_t>(id);
        item.method = method;
        item.extents = std::move(spans);
        item.type = std::string(derived.at(id));
        auto canvas = canvas_size(source, item, m.idat);
        if (!canvas) return true;
        if (auto budget = check_pixel_budget(canvas->first, canvas->second); !budget.ok()) {
          verdict = budget;
          return false;
        }
        derived.erase(id);
        return true;
      });
  if (!verdict.ok()) return verdict;
  if (!derived.empty()) return Error{error_of(Failure::HeifRead)};
  return {};
}

std::uint32_t exif_orientation_of(heif_image_handle* handle) {
  heif_item_id id = 0;
  if (heif_image_handle_get_list_of_metadata_block_IDs(handle, "Exif", &id, 1) < 1) return 1;
  std::size_t size = heif_image_handle_get_metadata_size(handle, id);
  if (size < 4 || size > (1u << 20)) return 1;
  std::string exif(size, '\0');
  if (heif_image_handle_get_metadata(handle, id, exif.data()).code != heif_error_Ok) return 1;
  // The item begins with the offset of the TIFF header behind these four bytes.
  std::uint32_t skip = be(exif, 0, 4);
  if (skip > size - 4) return 1;
  return exif_orientation(std::string_view(exif).substr(4 + skip));
}

// Coded image items: those libheif decodes, given a decoder, and those it does not know how to decode at all.
bool codec_available(std::string_view type) {
  if (type == "hvc1") return heif_have_decoder_for_format(heif_compression_HEVC) != 0;
  if (type == "av01") return heif_have_decoder_for_format(heif_compression_AV1) != 0;
  static constexpr std::string_view kUndecodable[] = {"avc1", "jpeg", "j2k1", "vvc1", "unci", "evc1", "vvi1"};
  return std::find(std::begin(kUndecodable), std::end(kUndecodable), type) == std::end(kUndecodable);
}

}  // namespace

base::Result<Frame> decode_heif_frame(const Source& source, std::uint32_t frame) {
  std::unique_ptr<heif_context, decltype(&heif_context_free)> ctx(heif_context_alloc(), &heif_context_free);
  if (!ctx) throw std::bad_alloc();
  heif_context_set_maximum_image_size_limit(ctx.get(), kMaxSide);
  // The primary item's codec is looked at first: libheif refuses an item it cannot decode as if the file
  // were broken.
  std::optional<std::string> meta = read_meta(source);
  // Without the item boxes read here no derived canvas can be held to the budget.
  if (!meta) return Error{error_of(Failure::HeifRead)};
  std::string_view idat;
  ItemFacts item = item_facts(*meta, std::nullopt, &idat);
  if (!codec_available(item.type)) return Error{std::string(kCodecUnavailable)};
  Reader reader{&source};
  heif_error err = heif_context_read_from_reader(ctx.get(), &kReader, &reader, nullptr);
  if (err.code != heif_error_Ok) return Error{failure(err, Failure::HeifRead)};

  int count = heif_context_get_number_of_top_level_images(ctx.get());
  if (count <= 0) return Error{error_of(Failure::HeifFrame)};
  std::vector<heif_item_id> ids(static_cast<std::size_t>(count));
  count = heif_context_get_list_of_top_level_image_IDs(ctx.get(), ids.data(), count);
  ids.resize(static_cast<std::size_t>(std::max(count, 0)));
  heif_item_id primary = 0;
  if (heif_context_get_primary_image_ID(ctx.get(), &primary).code == heif_error_Ok) {
    auto it = std::find(ids.begin(), ids.end(), primary);
    if (it != ids.end()) std::rotate(ids.begin(), it, it + 1);
  }
  if (ids.empty()) return Error{error_of(Failure::HeifFrame)};
  if (frame >= ids.size()) return Error{std::string(kPageOutOfRange)};

  heif_image_handle* raw_handle = nullptr;
  err = heif_context_get_image_handle(ctx.get(), ids[frame], &raw_handle);
  if (err.code != heif_error_Ok) return Error{failure(err, Failure::HeifFrame)};
  std::unique_ptr<heif_image_handle, decltype(&heif_image_handle_release)> handle(raw_handle,
                                                                                 &heif_image_handle_release);
  int width = heif_image_handle_get_width(handle.get());
  int height = heif_image_handle_get_height(handle.get());
  if (width < 0 || height < 0) return Error{std::string(kDecodeFailed)};
  if (auto budget = check_pixel_budget(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height));
      !budget.ok()) {
    return Error{budget.error()};
  }
  ItemFacts framed = ids[frame] == item.id ? item : item_facts(*meta, ids[frame], &idat);
  if (auto budget = check_derived_canvases(source, *meta); !budget.ok()) return Error{budget.error()};

  Frame out;
  out.frames = static_cast<std::uint32_t>(ids.size());
  Raster& r = out.raster;
  // The EXIF turn counts only where the item itself is not turned (libheif has turned it then); when the
  // item's properties could not be read, neither is assumed, so a picture is never turned twice.
  if (framed.turned == Turned::No) r.orientation = exif_orientation_of(handle.get());

  std::size_t icc_size = heif_image_handle_get_raw_color_profile_size(handle.get());
  if (icc_size > 0 && icc_size < (64u << 20)) {
    r.icc.resize(icc_size);
    if (heif_image_handle_get_raw_color_profile(handle.get(), r.icc.data()).code != heif_error_Ok) r.icc.clear();
  }

  bool alpha = heif_image_handle_has_alpha_channel(handle.get()) != 0;
  heif_image* raw_image = nullptr;
  err = heif_decode_image(handle.get(), &raw_image, heif_colorspace_RGB,
                          alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, nullptr);
  if (err.code != heif_error_Ok) return Error{failure(err, Failure::HeifDecode)};
  std::shared_ptr<heif_image> image(raw_image, &heif_image_release);
  int stride = 0;
  const std::uint8_t* plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
  int w = heif_image_get_width(image.get(), heif_channel_interleaved);
  int h = heif_image_get_height(image.get(), heif_channel_interleaved);
  if (!plane || w <= 0 || h <= 0 || stride <= 0) return Error{error_of(Failure::HeifDecode)};
  r.width = static_cast<std::uint32_t>(w);
  r.height = static_cast<std::uint32_t>(h);
  r.channels = alpha ? 4 : 3;
  r.stride = static_cast<std::size_t>(stride);
  // The colour conversion works in place; the image is ours alone.
  r.pixels = const_cast<std::uint8_t*>(plane);
  r.owner = image;
  return out;
}

}  // namespace vesk::image
