// TagLib's view of the file being read. User files come through platform::ReadableFile (regular files
// only, opened without waiting, read no further than their size at opening), handed to TagLib as a
// read-only IOStream; a fuzz target hands it bytes in memory through TagLib's ByteVectorStream instead.
#pragma once

#include <taglib/tfile.h>
#include <taglib/tiostream.h>

#include <memory>
#include <string>

#include "platform/file_reader.h"

namespace vesk::audio_tags {

class ReadableFileStream : public TagLib::IOStream {
 public:
  ReadableFileStream(platform::ReadableFile file, std::string name)
      : file_(std::move(file)), name_(std::move(name)) {}

  TagLib::FileName name() const override { return name_.c_str(); }
  TagLib::ByteVector readBlock(unsigned long length) override;
  void writeBlock(const TagLib::ByteVector&) override {}
  void insert(const TagLib::ByteVector&, unsigned long, unsigned long) override {}
  void removeBlock(unsigned long, unsigned long) override {}
  bool readOnly() const override { return true; }
  bool isOpen() const override { return file_.ok(); }
  void seek(long offset, Position p = Beginning) override;
  long tell() const override { return static_cast<long>(pos_); }
  long length() override { return static_cast<long>(file_.size()); }
  void truncate(long) override {}

 private:
  platform::ReadableFile file_;
  std::string name_;
  std::uint64_t pos_ = 0;
};

// The file TagLib makes of the stream: the first type whose content check passes and that reads it as
// valid, else the type its name's extension says. Nothing when no type reads it as valid. The stream must outlive
// the file.
std::unique_ptr<TagLib::File> open_tag_file(TagLib::IOStream& stream, const std::string& name);

}  // namespace vesk::audio_tags
