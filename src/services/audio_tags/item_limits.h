// TagLib has no allocation cap: it reads a tag item (an ID3v2 frame, a Vorbis comment, an MP4 atom, an
// APE item, an ASF attribute) at the size the file declares, bounded only by the file's length. Before
// pictures are read, the declared sizes are walked here, reading headers only, so that a file claiming an
// item above the limit is read without pictures instead.
#pragma once

#include <cstdint>

namespace TagLib {
class IOStream;
}

namespace vesk::audio_tags {

// False when some tag item of the stream declares more than `limit` bytes. Reads headers only; leaves the
// stream's position anywhere. Formats it does not know declare nothing.
bool declared_items_within(TagLib::IOStream& stream, std::uint64_t limit);

// Whether an ASF header's objects, and the attribute records inside them, fit in the header and the
// file. TagLib's ASF reader trusts the counts it finds: a few hundred bytes claiming millions of objects
// and tens of thousands of attributes past the end keep it busy for a tenth of a second (seconds under
// the sanitizers) before it gives up on the file, so such a header never reaches it.
bool asf_header_sound(TagLib::IOStream& stream);

}  // namespace vesk::audio_tags
