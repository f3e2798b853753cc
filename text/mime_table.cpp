/*
 * Maps file extensions to MIME types and back. Two parallel lists hold the extensions and types,
 * and two hash maps hold positions in those lists, one keyed by extension and one by type. The
 * table is filled lazily: a lookup that misses while the table is empty builds it, through a
 * handler if one is set, otherwise from the built-in list overlaid with the system's types file,
 * and then searches once more. Entries enter through AddMimeType, which lower-cases them and keeps
 * the four containers in step. Where a key comes twice, the first entry stays.
 */
#include "text/mime_table.h"

#include <fstream>
#include <string>
#include <unordered_set>

#include "errors/exceptions.h"
#include "errors/messages.h"

namespace vextor {

namespace {

// The answer of GetFileMIMEType for a missing or unknown extension. The opposite lookup,
// GetDefaultFileExt, has no such fallback and returns an empty string.
constexpr StringView kDefaultMIMEType = u"application/octet-stream";

// Gives an extension the one spelling used as a key: lower-case with a leading ".". "TXT", ".Txt"
// and "txt" all become ".txt", so they count as the same extension. Empty text stays empty, and a
// second pass changes nothing, which lets both BuildDefaultCache and AddMimeType apply it.
String NormaliseExt(StringView AExt) {
  String ext = LowerCaseAscii(AExt);
  if (!ext.empty() && ext.front() != u'.') ext.insert(ext.begin(), u'.');
  return ext;
}

// The text from the last "." after the last path delimiter; empty when the
// last segment has no ".".
StringView ExtractFileExt(StringView AFileName) {
  // One search for the dot and both delimiters finds whichever comes last. In "conf.d/readme" that
  // is the "/", so the dot of the directory is not taken for an extension; "a.tar.gz" gives ".gz".
  // The result is a view into AFileName and is valid only as long as that text.
  const std::size_t dot = AFileName.find_last_of(u"./\\");
  if (dot == StringView::npos || AFileName[dot] != u'.') return StringView();
  return AFileName.substr(dot);
}

// The line feed is absent because std::getline has already removed it. The carriage return is
// needed: in a file with CRLF line ends it would otherwise stick to the last extension of each
// line.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

// The built-in "extension=type" entries, created on the first call and shared from then on. The
// views point at string literals, which live as long as the program. Order matters: in a default
// build the first extension listed for a type is the one GetDefaultFileExt returns, so "txt"
// standing before "text" and "log" makes text/plain give ".txt". Put a new extension for a type
// already listed after the preferred one. Each entry needs its "="; without it BuildDefaultCache
// would take the whole text as both extension and type.
const std::vector<StringView>& TIdMimeTable::BuiltInTypes() {
  static const std::vector<StringView> kTypes = {
      // Text.
      u"txt=text/plain",
      u"text=text/plain",
      u"log=text/plain",
      u"conf=text/plain",
      u"ini=text/plain",
      u"asc=text/plain",
      u"diff=text/x-diff",
      u"patch=text/x-diff",
      u"html=text/html",
      u"htm=text/html",
      u"shtml=text/html",
      u"xhtml=application/xhtml+xml",
      u"xht=application/xhtml+xml",
      u"css=text/css",
      u"csv=text/csv",
      u"tsv=text/tab-separated-values",
      u"rtx=text/richtext",
      u"rtf=application/rtf",
      u"sgml=text/sgml",
      u"sgm=text/sgml",
      u"vcf=text/vcard",
      u"vcard=text/vcard",
      u"ics=text/calendar",
      u"ifb=text/calendar",
      u"md=text/markdown",
      u"markdown=text/markdown",
      u"js=text/javascript",
      u"mjs=text/javascript",
      u"vtt=text/vtt",
      u"uri=text/uri-list",
      u"uris=text/uri-list",
      u"c=text/x-csrc",
      u"h=text/x-chdr",
      u"cpp=text/x-c++src",
      u"cxx=text/x-c++src",
      u"cc=text/x-c++src",
      u"hpp=text/x-c++hdr",
      u"hxx=text/x-c++hdr",
      u"java=text/x-java",
      u"py=text/x-python",
      u"pl=text/x-perl",
      u"pm=text/x-perl",
      u"sh=application/x-sh",
      u"csh=application/x-csh",
      u"tcl=application/x-tcl",
      u"pas=text/x-pascal",
      u"p=text/x-pascal",
      u"f=text/x-fortran",
      u"for=text/x-fortran",
      u"f90=text/x-fortran",
      u"asm=text/x-asm",
      u"s=text/x-asm",
      u"tex=text/x-tex",
      u"ltx=text/x-tex",
      u"sty=text/x-tex",
      u"cls=text/x-tex",
      u"bib=text/x-bibtex",
      u"etx=text/x-setext",
      u"wml=text/vnd.wap.wml",
      u"wmls=text/vnd.wap.wmlscript",
      u"yaml=application/yaml",
      u"yml=application/yaml",
      u"toml=application/toml",
      // Structured data and documents.
      u"xml=application/xml",
      u"xsl=application/xml",
      u"xsd=application/xml",
      u"dtd=application/xml-dtd",
      u"xslt=application/xslt+xml",
      u"rss=application/rss+xml",
      u"atom=application/atom+xml",
      u"rdf=application/rdf+xml",
      u"json=application/json",
      u"jsonld=application/ld+json",
      u"geojson=application/geo+json",
      u"wasm=application/wasm",
      u"pdf=application/pdf",
      u"ps=application/postscript",
      u"eps=application/postscript",
      u"ai=application/postscript",
      u"dvi=application/x-dvi",
      u"doc=application/msword",
      u"dot=application/msword",
      u"docx=application/vnd.openxmlformats-officedocument.wordprocessingml.document",
      u"dotx=application/vnd.openxmlformats-officedocument.wordprocessingml.template",
      u"xls=application/vnd.ms-excel",
      u"xlt=application/vnd.ms-excel",
      u"xlsx=application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
      u"xltx=application/vnd.openxmlformats-officedocument.spreadsheetml.template",
      u"ppt=application/vnd.ms-powerpoint",
      u"pps=application/vnd.ms-powerpoint",
      u"pot=application/vnd.ms-powerpoint",
      u"pptx=application/vnd.openxmlformats-officedocument.presentationml.presentation",
      u"ppsx=application/vnd.openxmlformats-officedocument.presentationml.slideshow",
      u"potx=application/vnd.openxmlformats-officedocument.presentationml.template",
      u"mdb=application/x-msaccess",
      u"mpp=application/vnd.ms-project",
      u"vsd=application/vnd.visio",
      u"pub=application/x-mspublisher",
      u"wri=application/x-mswrite",
      u"one=application/onenote",
      u"odt=application/vnd.oasis.opendocument.text",
      u"ott=application/vnd.oasis.opendocument.text-template",
      u"ods=application/vnd.oasis.opendocument.spreadsheet",
      u"ots=application/vnd.oasis.opendocument.spreadsheet-template",
      u"odp=application/vnd.oasis.opendocument.presentation",
      u"otp=application/vnd.oasis.opendocument.presentation-template",
      u"odg=application/vnd.oasis.opendocument.graphics",
      u"odf=application/vnd.oasis.opendocument.formula",
      u"odb=application/vnd.oasis.opendocument.database",
      u"epub=application/epub+zip",
      u"mobi=application/x-mobipocket-ebook",
      u"chm=application/vnd.ms-htmlhelp",
      u"hlp=application/winhlp",
      u"abw=application/x-abiword",
      u"wpd=application/vnd.wordperfect",
      u"latex=application/x-latex",
      u"texi=application/x-texinfo",
      u"texinfo=application/x-texinfo",
      u"man=application/x-troff-man",
      u"me=application/x-troff-me",
      u"ms=application/x-troff-ms",
      u"roff=application/x-troff",
      u"t=application/x-troff",
      u"tr=application/x-troff",
      u"src=application/x-wais-source",
      u"sql=application/sql",
      u"oda=application/oda",
      u"hqx=application/mac-binhex40",
      u"cpt=application/mac-compactpro",
      u"p7m=application/pkcs7-mime",
      u"p7c=application/pkcs7-mime",
      u"p7s=application/pkcs7-signature",
      u"p10=application/pkcs10",
      u"p12=application/x-pkcs12",
      u"pfx=application/x-pkcs12",
      u"cer=application/pkix-cert",
      u"crt=application/x-x509-ca-cert",
      u"der=application/x-x509-ca-cert",
      u"crl=application/pkix-crl",
      u"pem=application/x-pem-file",
      u"sig=application/pgp-signature",
      u"pgp=application/pgp-encrypted",
      u"gpg=application/pgp-encrypted",
      u"eml=message/rfc822",
      u"mht=message/rfc822",
      u"mhtml=message/rfc822",
      u"msg=application/vnd.ms-outlook",
      u"torrent=application/x-bittorrent",
      u"swf=application/x-shockwave-flash",
      u"jar=application/java-archive",
      u"class=application/java-vm",
      u"ser=application/java-serialized-object",
      u"jnlp=application/x-java-jnlp-file",
      u"apk=application/vnd.android.package-archive",
      u"xpi=application/x-xpinstall",
      u"crx=application/x-chrome-extension",
      // Archives and compression.
      u"zip=application/zip",
      u"gz=application/gzip",
      u"tgz=application/x-gtar-compressed",
      u"gtar=application/x-gtar",
      u"tar=application/x-tar",
      u"bz2=application/x-bzip2",
      u"bz=application/x-bzip",
      u"xz=application/x-xz",
      u"lz=application/x-lzip",
      u"lzma=application/x-lzma",
      u"zst=application/zstd",
      u"z=application/x-compress",
      u"7z=application/x-7z-compressed",
      u"rar=application/vnd.rar",
      u"arj=application/x-arj",
      u"lzh=application/x-lzh",
      u"lha=application/x-lha",
      u"cab=application/vnd.ms-cab-compressed",
      u"cpio=application/x-cpio",
      u"sv4cpio=application/x-sv4cpio",
      u"sv4crc=application/x-sv4crc",
      u"shar=application/x-shar",
      u"ar=application/x-archive",
      u"iso=application/x-iso9660-image",
      u"dmg=application/x-apple-diskimage",
      u"deb=application/vnd.debian.binary-package",
      u"rpm=application/x-redhat-package-manager",
      u"msi=application/x-msi",
      u"exe=application/x-msdownload",
      u"dll=application/x-msdownload",
      u"com=application/x-msdownload",
      u"bat=application/x-msdownload",
      u"bin=application/octet-stream",
      u"o=application/x-object",
      u"a=application/x-archive",
      u"lnk=application/x-ms-shortcut",
      u"sit=application/x-stuffit",
      u"sitx=application/x-stuffitx",
      u"ustar=application/x-ustar",
      u"bcpio=application/x-bcpio",
      u"hdf=application/x-hdf",
      u"nc=application/x-netcdf",
      u"cdf=application/x-netcdf",
      u"mif=application/vnd.mif",
      u"djvu=image/vnd.djvu",
      u"djv=image/vnd.djvu",
      u"ttf=font/ttf",
      u"otf=font/otf",
      u"woff=font/woff",
      u"woff2=font/woff2",
      u"pfa=application/x-font-type1",
      u"pfb=application/x-font-type1",
      u"eot=application/vnd.ms-fontobject",
      // Images.
      u"gif=image/gif",
      u"jpg=image/jpeg",
      u"jpeg=image/jpeg",
      u"jpe=image/jpeg",
      u"jfif=image/jpeg",
      u"png=image/png",
      u"apng=image/apng",
      u"bmp=image/bmp",
      u"dib=image/bmp",
      u"ico=image/x-icon",
      u"cur=image/x-icon",
      u"tif=image/tiff",
      u"tiff=image/tiff",
      u"svg=image/svg+xml",
      u"svgz=image/svg+xml",
      u"webp=image/webp",
      u"avif=image/avif",
      u"heic=image/heic",
      u"heif=image/heif",
      u"jp2=image/jp2",
      u"jpx=image/jpx",
      u"jxl=image/jxl",
      u"psd=image/vnd.adobe.photoshop",
      u"xcf=image/x-xcf",
      u"pcx=image/x-pcx",
      u"tga=image/x-tga",
      u"ras=image/x-cmu-raster",
      u"pnm=image/x-portable-anymap",
      u"pbm=image/x-portable-bitmap",
      u"pgm=image/x-portable-graymap",
      u"ppm=image/x-portable-pixmap",
      u"rgb=image/x-rgb",
      u"xbm=image/x-xbitmap",
      u"xpm=image/x-xpixmap",
      u"xwd=image/x-xwindowdump",
      u"ief=image/ief",
      u"wbmp=image/vnd.wap.wbmp",
      u"emf=image/emf",
      u"wmf=image/wmf",
      u"cgm=image/cgm",
      u"dwg=image/vnd.dwg",
      u"dxf=image/vnd.dxf",
      u"exr=image/x-exr",
      u"raw=image/x-panasonic-raw",
      u"cr2=image/x-canon-cr2",
      u"nef=image/x-nikon-nef",
      u"dng=image/x-adobe-dng",
      // Audio.
      u"mp3=audio/mpeg",
      u"mpga=audio/mpeg",
      u"mp2=audio/mpeg",
      u"m4a=audio/mp4",
      u"aac=audio/aac",
      u"oga=audio/ogg",
      u"ogg=audio/ogg",
      u"opus=audio/ogg",
      u"spx=audio/ogg",
      u"flac=audio/flac",
      u"wav=audio/wav",
      u"aif=audio/x-aiff",
      u"aiff=audio/x-aiff",
      u"aifc=audio/x-aiff",
      u"au=audio/basic",
      u"snd=audio/basic",
      u"mid=audio/midi",
      u"midi=audio/midi",
      u"kar=audio/midi",
      u"rmi=audio/midi",
      u"ra=audio/x-pn-realaudio",
      u"ram=audio/x-pn-realaudio",
      u"wma=audio/x-ms-wma",
      u"wax=audio/x-ms-wax",
      u"m3u=audio/x-mpegurl",
      u"pls=audio/x-scpls",
      u"amr=audio/amr",
      u"weba=audio/webm",
      u"ac3=audio/ac3",
      u"mka=audio/x-matroska",
      u"gsm=audio/x-gsm",
      u"caf=audio/x-caf",
      u"ape=audio/x-ape",
      // Video.
      u"mp4=video/mp4",
      u"m4v=video/mp4",
      u"mpg=video/mpeg",
      u"mpeg=video/mpeg",
      u"mpe=video/mpeg",
      u"m1v=video/mpeg",
      u"m2v=video/mpeg",
      u"ts=video/mp2t",
      u"m2ts=video/mp2t",
      u"mov=video/quicktime",
      u"qt=video/quicktime",
      u"avi=video/x-msvideo",
      u"wmv=video/x-ms-wmv",
      u"wm=video/x-ms-wm",
      u"wmx=video/x-ms-wmx",
      u"asf=video/x-ms-asf",
      u"asx=video/x-ms-asf",
      u"flv=video/x-flv",
      u"f4v=video/x-f4v",
      u"mkv=video/x-matroska",
      u"mk3d=video/x-matroska",
      u"webm=video/webm",
      u"ogv=video/ogg",
      u"3gp=video/3gpp",
      u"3g2=video/3gpp2",
      u"h264=video/h264",
      u"dv=video/x-dv",
      u"dif=video/x-dv",
      u"fli=video/x-fli",
      u"mng=video/x-mng",
      u"movie=video/x-sgi-movie",
      u"rv=video/vnd.rn-realvideo",
      u"vob=video/mpeg",
      u"m3u8=application/vnd.apple.mpegurl",
      // Models and others.
      u"wrl=model/vrml",
      u"vrml=model/vrml",
      u"x3d=model/x3d+xml",
      u"gltf=model/gltf+json",
      u"glb=model/gltf-binary",
      u"obj=model/obj",
      u"stl=model/stl",
      u"igs=model/iges",
      u"iges=model/iges",
      u"msh=model/mesh",
      u"mesh=model/mesh",
      u"silo=model/mesh",
      u"appcache=text/cache-manifest",
      u"manifest=text/cache-manifest",
      u"webmanifest=application/manifest+json",
      u"map=application/json",
      u"ttl=text/turtle",
      u"n3=text/n3",
      u"sparql=application/sparql-query",
      u"gpx=application/gpx+xml",
      u"kml=application/vnd.google-earth.kml+xml",
      u"kmz=application/vnd.google-earth.kmz",
      u"mathml=application/mathml+xml",
      u"mml=application/mathml+xml",
      u"smil=application/smil+xml",
      u"smi=application/smil+xml",
      u"xul=application/vnd.mozilla.xul+xml",
      u"xlf=application/x-xliff+xml",
      u"ps1=application/x-powershell",
      u"php=application/x-httpd-php",
      u"asp=text/asp",
      u"aspx=text/html",
      u"jsp=text/html",
      u"cgi=application/x-cgi",
      u"lua=text/x-lua",
      u"rb=text/x-ruby",
      u"go=text/x-go",
      u"rs=text/rust",
      u"swift=text/x-swift",
      u"kt=text/x-kotlin",
      u"scala=text/x-scala",
      u"cs=text/x-csharp",
      u"vb=text/x-vb",
      u"bas=text/plain",
      u"hs=text/x-haskell",
      u"ml=text/x-ocaml",
      u"lisp=text/x-lisp",
      u"el=text/x-script.elisp",
      u"scm=text/x-scheme",
      u"erl=text/x-erlang",
      u"ex=text/x-elixir",
      u"dart=text/x-dart",
      u"r=text/x-r",
      u"m=text/x-objcsrc",
      u"mm=text/x-objcsrc",
      u"tsx=text/tsx",
      u"jsx=text/jsx",
      u"vue=text/x-vue",
      u"coffee=text/coffeescript",
      u"less=text/x-less",
      u"scss=text/x-scss",
      u"sass=text/x-sass",
      u"styl=text/x-styl",
      u"mustache=text/x-mustache",
      u"hbs=text/x-handlebars-template",
      u"properties=text/x-java-properties",
      u"gradle=text/x-gradle",
      u"cmake=text/x-cmake",
      u"mk=text/x-makefile",
      u"dockerfile=text/x-dockerfile",
      u"proto=text/x-protobuf",
      u"graphql=application/graphql",
      u"gql=application/graphql",
      u"ipynb=application/x-ipynb+json",
      u"sqlite=application/vnd.sqlite3",
      u"crw=image/x-canon-crw",
      u"orf=image/x-olympus-orf",
      u"arw=image/x-sony-arw",
      u"pef=image/x-pentax-pef",
      u"rw2=image/x-panasonic-rw2",
      u"sr2=image/x-sony-sr2",
      u"srf=image/x-sony-srf",
      u"xps=application/vnd.ms-xpsdocument",
      u"oxps=application/oxps",
      u"azw=application/vnd.amazon.ebook",
      u"fb2=application/x-fictionbook+xml",
      u"cbz=application/vnd.comicbook+zip",
      u"cbr=application/vnd.comicbook-rar",
      u"vsdx=application/vnd.ms-visio.drawing",
      u"key=application/vnd.apple.keynote",
      u"numbers=application/vnd.apple.numbers",
      u"pages=application/vnd.apple.pages",
      u"gnumeric=application/x-gnumeric",
      u"kdbx=application/x-keepass2",
      u"ovpn=application/x-openvpn-profile",
      u"pac=application/x-ns-proxy-autoconfig",
      u"reg=text/x-ms-regedit",
      u"vbs=text/vbscript",
      u"wsf=text/xml",
      u"hta=application/hta",
      u"inf=application/x-setupscript",
      u"cat=application/vnd.ms-pki.seccat",
  };
  return kTypes;
}

// Adds one pair at the end of the table. The three checks come before the first change, so a
// refused pair leaves the table as it was; ARaiseOnError only chooses between an exception and a
// silent return. An extension already present keeps its type, so this method cannot be used to
// replace an entry. Several extensions may share one type.
void TIdMimeTable::AddMimeType(const String& AExt, const String& AMIMEType, bool ARaiseOnError) {
  if (AExt.empty()) {
    if (ARaiseOnError) throw EIdException(RSMIMEExtensionEmpty);
    return;
  }
  if (AMIMEType.empty()) {
    if (ARaiseOnError) throw EIdException(RSMIMEMIMETypeEmpty);
    return;
  }
  // Normalised before the duplicate check, so that adding "TXT" is refused when ".txt" is present.
  String ext = NormaliseExt(AExt);
  if (FExtIndex.count(ext) != 0) {
    if (ARaiseOnError) throw EIdException(RSMIMEMIMEExtAlreadyExists);
    return;
  }
  String type = LowerCaseAscii(AMIMEType);
  // The position both push_back calls below will fill, taken while the lists still have their old
  // size. The maps have to be updated before the moves, since std::move leaves ext and type
  // without a dependable value. With "txt" at 0 and "text" at 1, both text/plain, FTypeIndex keeps
  // 0 for that type.
  const std::size_t index = FFileExt.size();
  FExtIndex.emplace(ext, index);
  FTypeIndex.emplace(type, index);  // keeps the first extension of a type
  FFileExt.push_back(std::move(ext));
  FMIMETypes.push_back(std::move(type));
}

// The four containers have to be emptied together: the maps hold positions in the lists, and a
// position left behind would point past the end of an emptied list. After this the next lookup in
// either direction misses and so builds the table again.
void TIdMimeTable::Clear() {
  FFileExt.clear();
  FMIMETypes.clear();
  FExtIndex.clear();
  FTypeIndex.clear();
}

// Builds the table only when it has no entries. One pair added by hand before the first lookup is
// therefore enough to keep the automatic build from running. The result says that a build was run,
// not that it added something; the lookups use it to decide whether a second search is worthwhile.
bool TIdMimeTable::FillIfEmpty() {
  if (!FFileExt.empty()) return false;
  BuildCache();
  return true;
}

// A handler takes the place of the default build rather than adding to it, so the built-in list is
// not loaded unless the handler does so. The handler should add an entry before it looks one up:
// on a table that is still empty, a lookup leads back here. Nothing is cleared first, so entries
// already present stay.
void TIdMimeTable::BuildCache() {
  if (FOnBuildCache) {
    FOnBuildCache(*this);
  } else {
    BuildDefaultCache();
  }
}

// Merges the built-in list and the system's file in a local list, and hands the result to
// AddMimeType at the end. The detour is needed because AddMimeType refuses an extension it already
// has, while here a system entry must win over a built-in one.
void TIdMimeTable::BuildDefaultCache() {
  // Entries in insertion order, with an index per extension so that an OS
  // entry can replace a built-in one in place.
  std::vector<std::pair<String, String>> entries;
  std::unordered_map<String, std::size_t> index;
  for (const StringView item : BuiltInTypes()) {
    const std::size_t eq = item.find(u'=');
    // Brought to the same form as the extensions from ParseTypesFile; otherwise the built-in "txt"
    // and the file's ".txt" would not meet in index.
    String ext = NormaliseExt(item.substr(0, eq));
    if (index.count(ext) != 0) continue;  // the first stored type wins
    index.emplace(ext, entries.size());
    entries.emplace_back(std::move(ext), String(item.substr(eq + 1)));
  }

  if (FLoadTypesFromOS) {
    // A file that cannot be opened is no error: the built-in entries are then used alone.
    std::ifstream file(StringToUtf8(FOSTypesFileName));
    if (file) {
      // Extensions already met in the file, kept apart from index, which also holds the built-in
      // ones. Without this set a second line for an extension could not be told from the first,
      // and would overwrite it just as the first overwrites a built-in entry.
      std::unordered_set<String> fromOS;
      for (auto& [ext, type] : ParseTypesFile(file)) {
        if (!fromOS.insert(ext).second) continue;  // first OS entry for an extension wins
        const auto found = index.find(ext);
        if (found != index.end()) {
          // Only the type changes; the entry keeps its place, which counts for the reverse lookup.
          // If the file gives "mp3" another type, "mpga" becomes the first built-in extension left
          // for audio/mpeg.
          entries[found->second].second = std::move(type);
        } else {
          // The map copies ext and stores the coming position, so this has to stand before the
          // line that moves ext away and makes the list longer.
          index.emplace(ext, entries.size());
          entries.emplace_back(std::move(ext), std::move(type));
        }
      }
    }
  }

  // Passing false makes a pair whose extension is already in the table be skipped instead of
  // ending the build with an exception. The order of entries carries over to the table and settles
  // the preferred extension of each type.
  for (const auto& [ext, type] : entries) AddMimeType(ext, type, false);
}

// Reads lines made of a type followed by its extensions, and returns one pair per extension in
// file order. "text/html html HTM # web" gives (".html", "text/html") and (".htm", "text/html"); a
// type without extensions gives nothing. Repeated extensions are kept, and it is up to the caller
// to choose among them.
std::vector<std::pair<String, String>> TIdMimeTable::ParseTypesFile(std::istream& AInput) {
  std::vector<std::pair<String, String>> result;
  std::string line;
  while (std::getline(AInput, line)) {
    // A "#" starts a comment wherever it stands, even inside a word, and the rest of the line is
    // dropped before it is split.
    const std::size_t hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    std::size_t pos = 0;
    // Each call continues where the last one stopped, through the shared pos, and returns an empty
    // view once the line is used up. The views point into line, so they have to be converted to
    // String before the next std::getline overwrites it.
    const auto nextToken = [&line, &pos]() -> std::string_view {
      while (pos < line.size() && IsBlank(line[pos])) ++pos;
      const std::size_t start = pos;
      while (pos < line.size() && !IsBlank(line[pos])) ++pos;
      return std::string_view(line).substr(start, pos - start);
    };
    const std::string_view type = nextToken();
    // Drops blank and comment-only lines too, since their first token is empty and has no "/".
    if (type.find('/') == std::string_view::npos) continue;
    const String mimeType = LowerCaseAscii(Utf8ToString(type));
    // An empty token occurs only at the end of the line, which makes it a sure end mark for the
    // loop.
    for (std::string_view ext = nextToken(); !ext.empty(); ext = nextToken()) {
      result.emplace_back(NormaliseExt(Utf8ToString(ext)), mimeType);
    }
  }
  return result;
}

// Looks at the name alone; the file is not opened. "Photo.JPG" is reduced to ".jpg", which the
// built-in list maps to image/jpeg. Lower-casing is enough to match the stored keys, because
// ExtractFileExt returns either empty text or text that already starts with ".". A bare "txt" is
// thus a name without an extension.
String TIdMimeTable::GetFileMIMEType(const String& AFileName) {
  const String ext = LowerCaseAscii(ExtractFileExt(AFileName));
  auto found = FExtIndex.find(ext);
  // The search has to be repeated after a build, because inserting can rehash the map and
  // invalidate the earlier iterator. When FillIfEmpty returns false nothing has changed, and found
  // is still good for the test below.
  if (found == FExtIndex.end() && FillIfEmpty()) found = FExtIndex.find(ext);
  if (found == FExtIndex.end()) return String(kDefaultMIMEType);
  return FMIMETypes[found->second];
}

// The reverse lookup, with the same fill and second search as GetFileMIMEType. The result includes
// the leading ".", such as ".jpg" for "IMAGE/JPEG" with the built-in entries, and is empty for an
// unknown type. The text is compared as a whole, so a parameter such as "; charset=utf-8" has to
// be removed by the caller beforehand.
String TIdMimeTable::GetDefaultFileExt(const String& AMIMEType) {
  const String type = LowerCaseAscii(AMIMEType);
  auto found = FTypeIndex.find(type);
  if (found == FTypeIndex.end() && FillIfEmpty()) found = FTypeIndex.find(type);
  if (found == FTypeIndex.end()) return String();
  // The stored position is the first extension added for the type; later ones can be found only
  // from the extension side.
  return FFileExt[found->second];
}

}  // namespace vextor
