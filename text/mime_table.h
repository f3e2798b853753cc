// The file-extension to media-type table.
#pragma once

#include <cstddef>
#include <functional>
#include <istream>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/utf16_string.h"

namespace vextor {

// Maps file extensions (lower case, with a leading ".") to media types (lower
// case) in two parallel lists. The first media type stored for an extension
// wins. The table fills itself on the first lookup that misses while it is
// empty: through OnBuildCache when one is set, else from the built-in list
// and then, when LoadTypesFromOS is true, from the system's mime.types file,
// whose entries override built-in ones.
//
// One thread at a time.
class TIdMimeTable {
 public:
  // Called instead of the default filling; it fills the table through
  // AddMimeType.
  using TBuildCacheEvent = std::function<void(TIdMimeTable& ASender)>;

  // The system file read when LoadTypesFromOS is true.
  static constexpr char16_t kDefaultOSTypesFileName[] = u"/etc/mime.types";

  TIdMimeTable() = default;

  // The media type for the extension of AFileName (the text from the last
  // "." after the last path delimiter, compared ignoring case);
  // "application/octet-stream" when the table has none.
  String GetFileMIMEType(const String& AFileName);
  // The first extension stored for AMIMEType (ignoring case), with its
  // leading "."; empty when there is none.
  String GetDefaultFileExt(const String& AMIMEType);

  // Adds one mapping; both texts are lower-cased and a "." is put before an
  // extension that has none. With ARaiseOnError, raises EIdException with
  // "Extension is empty", "Mimetype is empty" or "Extension already exits";
  // otherwise such an entry is ignored.
  void AddMimeType(const String& AExt, const String& AMIMEType, bool ARaiseOnError = true);

  // Fills the table now: OnBuildCache when set, else BuildDefaultCache.
  void BuildCache();
  // Adds the built-in entries, overridden by those of the OS types file when
  // LoadTypesFromOS is true. Entries already in the table stay.
  void BuildDefaultCache();
  // Empties both lists.
  void Clear();

  // The entries of a mime.types text ("type/subtype ext1 ext2 ...", "#"
  // starts a comment) as (extension, media type) pairs in file order,
  // lower-cased, each extension with a leading "."; lines whose type has no
  // "/" are skipped. Never throws for bad content.
  static std::vector<std::pair<String, String>> ParseTypesFile(std::istream& AInput);

  // The two parallel lists.
  const std::vector<String>& Extensions() const { return FFileExt; }
  const std::vector<String>& MIMETypes() const { return FMIMETypes; }

  bool LoadTypesFromOS() const { return FLoadTypesFromOS; }
  void SetLoadTypesFromOS(bool AValue) { FLoadTypesFromOS = AValue; }
  // The file standing for the OS registry; tests point it elsewhere.
  const String& OSTypesFileName() const { return FOSTypesFileName; }
  void SetOSTypesFileName(const String& AValue) { FOSTypesFileName = AValue; }
  const TBuildCacheEvent& OnBuildCache() const { return FOnBuildCache; }
  void SetOnBuildCache(TBuildCacheEvent AValue) { FOnBuildCache = std::move(AValue); }

  // The built-in list, each entry an extension without ".", "=" and a media
  // type.
  static const std::vector<StringView>& BuiltInTypes();

 private:
  // Builds the cache when the table is empty; true when it did.
  bool FillIfEmpty();

  std::vector<String> FFileExt;
  std::vector<String> FMIMETypes;
  // Extension -> its index; media type -> the index of its first extension.
  std::unordered_map<String, std::size_t> FExtIndex;
  std::unordered_map<String, std::size_t> FTypeIndex;
  bool FLoadTypesFromOS = true;
  String FOSTypesFileName = kDefaultOSTypesFileName;
  TBuildCacheEvent FOnBuildCache;
};

}  // namespace vextor
