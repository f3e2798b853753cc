/*
 * Turns character-set names into code pages, code pages into encodings, and the remaining bytes of
 * a stream into text. A name is upper-cased by MakeKey and found by binary search in an index that
 * SortedIndex builds from the constant table on first use; that index is the only state shared
 * between calls and does not change afterwards. EncodingForCharset builds on the lookup and falls
 * back to the 8-bit encoding, so the stream functions need no check for an unknown name.
 * ReadTextInCharset decodes in one call and keeps the bytes, while TakeTextInCharset works in
 * pieces and gives the bytes up as it goes.
 */
#include "text/charsets.h"

#include <algorithm>
#include <array>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "platform/memory.h"
#include "platform/streams.h"
#include "text/id_encodings.h"

namespace vextor {

namespace {

// These two code pages have encodings of their own in EncodingForCharset; the other nonzero pages
// go through CreateCodePageEncoding.
constexpr std::uint16_t kCodePageASCII = 20127;
constexpr std::uint16_t kCodePageUTF8 = 65001;
// TakeTextInCharset decodes at most this many bytes at a time, and the
// count operations of an encoding take int.
constexpr std::size_t kDecodePiece = std::size_t{256} * 1024;
// Upper bound for a byte count before it is narrowed to int. Only the size estimate in
// TakeTextInCharset needs it, as a stream may hold more bytes than an int can count.
constexpr std::size_t kMaxInt = static_cast<std::size_t>(std::numeric_limits<int>::max());

// Names with their code pages, grouped by code page. Note the two oddities
// of the registry: "ISO_8859-6" is 708 while "ISO-8859-6" is 28596, and
// "csISO2022JP" is 50221 while "ISO-2022-JP" is 50220.
constexpr std::array<TIdCharsetEntry, 405> kCharsets = {{
    {u"", 0},
    {u"IBM037", 37},
    {u"cp037", 37},
    {u"ebcdic-cp-us", 37},
    {u"ebcdic-cp-ca", 37},
    {u"ebcdic-cp-wt", 37},
    {u"ebcdic-cp-nl", 37},
    {u"csIBM037", 37},
    {u"IBM437", 437},
    {u"cp437", 437},
    {u"437", 437},
    {u"csPC8CodePage437", 437},
    {u"IBM500", 500},
    {u"CP500", 500},
    {u"ebcdic-cp-be", 500},
    {u"ebcdic-cp-ch", 500},
    {u"csIBM500", 500},
    {u"ISO_8859-6:1987", 708},
    {u"iso-ir-127", 708},
    {u"ISO_8859-6", 708},
    {u"ECMA-114", 708},
    {u"ASMO-708", 708},
    {u"arabic", 708},
    {u"csISOLatinArabic", 708},
    {u"DOS-720", 720},
    {u"ibm737", 737},
    {u"IBM775", 775},
    {u"cp775", 775},
    {u"csPC775Baltic", 775},
    {u"IBM850", 850},
    {u"cp850", 850},
    {u"850", 850},
    {u"csPC850Multilingual", 850},
    {u"IBM852", 852},
    {u"cp852", 852},
    {u"852", 852},
    {u"csPCp852", 852},
    {u"IBM855", 855},
    {u"cp855", 855},
    {u"855", 855},
    {u"csIBM855", 855},
    {u"IBM857", 857},
    {u"cp857", 857},
    {u"857", 857},
    {u"csIBM857", 857},
    {u"IBM00858", 858},
    {u"CCSID00858", 858},
    {u"CP00858", 858},
    {u"PC-Multilingual-850+euro", 858},
    {u"IBM860", 860},
    {u"cp860", 860},
    {u"860", 860},
    {u"csIBM860", 860},
    {u"IBM861", 861},
    {u"cp861", 861},
    {u"861", 861},
    {u"cp-is", 861},
    {u"csIBM861", 861},
    {u"DOS-862", 862},
    {u"IBM863", 863},
    {u"cp863", 863},
    {u"863", 863},
    {u"csIBM863", 863},
    {u"IBM864", 864},
    {u"cp864", 864},
    {u"csIBM864", 864},
    {u"IBM865", 865},
    {u"cp865", 865},
    {u"865", 865},
    {u"csIBM865", 865},
    {u"IBM866", 866},
    {u"cp866", 866},
    {u"866", 866},
    {u"csIBM866", 866},
    {u"IBM869", 869},
    {u"cp869", 869},
    {u"869", 869},
    {u"cp-gr", 869},
    {u"csIBM869", 869},
    {u"IBM870", 870},
    {u"CP870", 870},
    {u"ebcdic-cp-roece", 870},
    {u"ebcdic-cp-yu", 870},
    {u"csIBM870", 870},
    {u"windows-874", 874},
    {u"cp875", 875},
    {u"x-EBCDIC-GreekModern", 875},
    {u"Shift_JIS", 932},
    {u"MS_Kanji", 932},
    {u"csShiftJIS", 932},
    {u"GB_2312-80", 936},
    {u"iso-ir-58", 936},
    {u"chinese", 936},
    {u"csISO58GB231280", 936},
    {u"GBK", 936},
    {u"CP936", 936},
    {u"MS936", 936},
    {u"windows-936", 936},
    {u"GB2312", 936},
    {u"csGB2312", 936},
    {u"KS_C_5601-1987", 949},
    {u"iso-ir-149", 949},
    {u"KS_C_5601-1989", 949},
    {u"KSC_5601", 949},
    {u"korean", 949},
    {u"csKSC56011987", 949},
    {u"Big5", 950},
    {u"csBig5", 950},
    {u"IBM1026", 1026},
    {u"CP1026", 1026},
    {u"csIBM1026", 1026},
    {u"IBM01047", 1047},
    {u"IBM01140", 1140},
    {u"CCSID01140", 1140},
    {u"CP01140", 1140},
    {u"ebcdic-us-37+euro", 1140},
    {u"x-ebcdic-cp-us-euro", 1140},
    {u"IBM01141", 1141},
    {u"CCSID01141", 1141},
    {u"CP01141", 1141},
    {u"ebcdic-de-273+euro", 1141},
    {u"x-ebcdic-germany-euro", 1141},
    {u"IBM01142", 1142},
    {u"CCSID01142", 1142},
    {u"CP01142", 1142},
    {u"ebcdic-dk-277+euro", 1142},
    {u"ebcdic-no-277+euro", 1142},
    {u"x-ebcdic-denmarknorway-euro", 1142},
    {u"IBM01143", 1143},
    {u"CCSID01143", 1143},
    {u"CP01143", 1143},
    {u"ebcdic-fi-278+euro", 1143},
    {u"ebcdic-se-278+euro", 1143},
    {u"x-ebcdic-finlandsweden-euro", 1143},
    {u"X-EBCDIC-France", 1143},
    {u"IBM01144", 1144},
    {u"CCSID01144", 1144},
    {u"CP01144", 1144},
    {u"ebcdic-it-280+euro", 1144},
    {u"x-ebcdic-italy-euro", 1144},
    {u"IBM01145", 1145},
    {u"CCSID01145", 1145},
    {u"CP01145", 1145},
    {u"ebcdic-es-284+euro", 1145},
    {u"x-ebcdic-spain-euro", 1145},
    {u"IBM01146", 1146},
    {u"CCSID01146", 1146},
    {u"CP01146", 1146},
    {u"ebcdic-gb-285+euro", 1146},
    {u"x-ebcdic-uk-euro", 1146},
    {u"IBM01147", 1147},
    {u"CCSID01147", 1147},
    {u"CP01147", 1147},
    {u"ebcdic-fr-297+euro", 1147},
    {u"x-ebcdic-france-euro", 1147},
    {u"IBM01148", 1148},
    {u"CCSID01148", 1148},
    {u"CP01148", 1148},
    {u"ebcdic-international-500+euro", 1148},
    {u"x-ebcdic-international-euro", 1148},
    {u"IBM01149", 1149},
    {u"CCSID01149", 1149},
    {u"CP01149", 1149},
    {u"ebcdic-is-871+euro", 1149},
    {u"x-ebcdic-icelandic-euro", 1149},
    {u"UTF-16LE", 1200},
    {u"UTF-16", 1200},
    {u"UTF-16BE", 1201},
    {u"unicodeFFFE", 1201},
    {u"windows-1250", 1250},
    {u"windows-1251", 1251},
    {u"windows-1252", 1252},
    {u"windows-1253", 1253},
    {u"windows-1254", 1254},
    {u"windows-1255", 1255},
    {u"windows-1256", 1256},
    {u"windows-1257", 1257},
    {u"windows-1258", 1258},
    {u"Johab", 1361},
    {u"macintosh", 10000},
    {u"mac", 10000},
    {u"csMacintosh", 10000},
    {u"x-mac-japanese", 10001},
    {u"x-mac-chinesetrad", 10002},
    {u"x-mac-korean", 10003},
    {u"x-mac-arabic", 10004},
    {u"x-mac-hebrew", 10005},
    {u"x-mac-greek", 10006},
    {u"x-mac-cyrillic", 10007},
    {u"x-mac-chinesesimp", 10008},
    {u"x-mac-romanian", 10010},
    {u"x-mac-ukrainian", 10017},
    {u"x-mac-thai", 10021},
    {u"x-mac-ce", 10029},
    {u"x-mac-icelandic", 10079},
    {u"x-mac-turkish", 10081},
    {u"x-mac-croatian", 10082},
    {u"UTF-32", 12000},
    {u"UTF-32LE", 12000},
    {u"UTF-32BE", 12001},
    {u"x-Chinese-CNS", 20000},
    {u"x-cp20001", 20001},
    {u"x-Chinese-Eten", 20002},
    {u"x-cp20003", 20003},
    {u"x-cp20004", 20004},
    {u"x-cp20005", 20005},
    {u"x-IA5", 20105},
    {u"x-IA5-German", 20106},
    {u"x-IA5-Swedish", 20107},
    {u"x-IA5-Norwegian", 20108},
    {u"US-ASCII", 20127},
    {u"ANSI_X3.4-1968", 20127},
    {u"iso-ir-6", 20127},
    {u"ANSI_X3.4-1986", 20127},
    {u"ISO_646.irv:1991", 20127},
    {u"ASCII", 20127},
    {u"ISO646-US", 20127},
    {u"us", 20127},
    {u"IBM367", 20127},
    {u"cp367", 20127},
    {u"csASCII", 20127},
    {u"x-cp20261", 20261},
    {u"x-cp20269", 20269},
    {u"IBM273", 20273},
    {u"CP273", 20273},
    {u"csIBM273", 20273},
    {u"x-EBCDIC-Germany", 20273},
    {u"IBM277", 20277},
    {u"EBCDIC-CP-DK", 20277},
    {u"EBCDIC-CP-NO", 20277},
    {u"csIBM277", 20277},
    {u"x-EBCDIC-DenmarkNorway", 20277},
    {u"IBM278", 20278},
    {u"CP278", 20278},
    {u"ebcdic-cp-fi", 20278},
    {u"ebcdic-cp-se", 20278},
    {u"csIBM278", 20278},
    {u"x-EBCDIC-FinlandSweden", 20278},
    {u"IBM280", 20280},
    {u"CP280", 20280},
    {u"ebcdic-cp-it", 20280},
    {u"csIBM280", 20280},
    {u"x-EBCDIC-Italy", 20280},
    {u"IBM284", 20284},
    {u"CP284", 20284},
    {u"ebcdic-cp-es", 20284},
    {u"csIBM284", 20284},
    {u"X-EBCDIC-Spain", 20284},
    {u"IBM285", 20285},
    {u"CP285", 20285},
    {u"ebcdic-cp-gb", 20285},
    {u"csIBM285", 20285},
    {u"x-EBCDIC-UK", 20285},
    {u"IBM290", 20290},
    {u"cp290", 20290},
    {u"EBCDIC-JP-kana", 20290},
    {u"csIBM290", 20290},
    {u"x-EBCDIC-JapaneseKatakana", 20290},
    {u"IBM297", 20297},
    {u"cp297", 20297},
    {u"ebcdic-cp-fr", 20297},
    {u"csIBM297", 20297},
    {u"IBM420", 20420},
    {u"cp420", 20420},
    {u"ebcdic-cp-ar1", 20420},
    {u"csIBM420", 20420},
    {u"x-EBCDIC-Arabic", 20420},
    {u"IBM423", 20423},
    {u"cp423", 20423},
    {u"ebcdic-cp-gr", 20423},
    {u"csIBM423", 20423},
    {u"x-EBCDIC-Greek", 20423},
    {u"IBM424", 20424},
    {u"cp424", 20424},
    {u"ebcdic-cp-he", 20424},
    {u"csIBM424", 20424},
    {u"x-EBCDIC-Hebrew", 20424},
    {u"x-EBCDIC-KoreanExtended", 20833},
    {u"x-EBCDIC-Thai", 20838},
    {u"IBM-Thai", 20838},
    {u"csIBMThai", 20838},
    {u"KOI8-R", 20866},
    {u"csKOI8R", 20866},
    {u"IBM871", 20871},
    {u"CP871", 20871},
    {u"ebcdic-cp-is", 20871},
    {u"csIBM871", 20871},
    {u"x-EBCDIC-Icelandic", 20871},
    {u"IBM880", 20880},
    {u"cp880", 20880},
    {u"EBCDIC-Cyrillic", 20880},
    {u"csIBM880", 20880},
    {u"x-EBCDIC-CyrillicRussian", 20880},
    {u"IBM905", 20905},
    {u"CP905", 20905},
    {u"ebcdic-cp-tr", 20905},
    {u"csIBM905", 20905},
    {u"x-EBCDIC-Turkish", 20905},
    {u"IBM00924", 20924},
    {u"CCSID00924", 20924},
    {u"CP00924", 20924},
    {u"ebcdic-Latin9--euro", 20924},
    {u"EUC-JP", 20932},
    {u"Extended_UNIX_Code_Packed_Format_for_Japanese", 20932},
    {u"csEUCPkdFmtJapanese", 20932},
    {u"x-cp20936", 20936},
    {u"x-cp20949", 20949},
    {u"cp1025", 21025},
    {u"x-EBCDIC-CyrillicSerbianBulgarian", 21025},
    {u"KOI8-U", 21866},
    {u"ISO-8859-1", 28591},
    {u"ISO_8859-1:1987", 28591},
    {u"iso-ir-100", 28591},
    {u"ISO_8859-1", 28591},
    {u"latin1", 28591},
    {u"l1", 28591},
    {u"IBM819", 28591},
    {u"CP819", 28591},
    {u"csISOLatin1", 28591},
    {u"ISO-8859-2", 28592},
    {u"ISO_8859-2:1987", 28592},
    {u"iso-ir-101", 28592},
    {u"ISO_8859-2", 28592},
    {u"latin2", 28592},
    {u"l2", 28592},
    {u"csISOLatin2", 28592},
    {u"ISO-8859-3", 28593},
    {u"ISO_8859-3:1988", 28593},
    {u"iso-ir-109", 28593},
    {u"ISO_8859-3", 28593},
    {u"latin3", 28593},
    {u"l3", 28593},
    {u"csISOLatin3", 28593},
    {u"ISO-8859-4", 28594},
    {u"ISO_8859-4:1988", 28594},
    {u"iso-ir-110", 28594},
    {u"ISO_8859-4", 28594},
    {u"latin4", 28594},
    {u"l4", 28594},
    {u"csISOLatin4", 28594},
    {u"ISO-8859-5", 28595},
    {u"ISO_8859-5:1988", 28595},
    {u"iso-ir-144", 28595},
    {u"ISO_8859-5", 28595},
    {u"cyrillic", 28595},
    {u"csISOLatinCyrillic", 28595},
    {u"ISO-8859-6", 28596},
    {u"ISO-8859-7", 28597},
    {u"ISO_8859-7:1987", 28597},
    {u"iso-ir-126", 28597},
    {u"ISO_8859-7", 28597},
    {u"ELOT_928", 28597},
    {u"ECMA-118", 28597},
    {u"greek", 28597},
    {u"greek8", 28597},
    {u"csISOLatinGreek", 28597},
    {u"ISO-8859-8", 28598},
    {u"ISO_8859-8:1988", 28598},
    {u"iso-ir-138", 28598},
    {u"ISO_8859-8", 28598},
    {u"hebrew", 28598},
    {u"csISOLatinHebrew", 28598},
    {u"ISO-8859-9", 28599},
    {u"ISO_8859-9:1989", 28599},
    {u"iso-ir-148", 28599},
    {u"ISO_8859-9", 28599},
    {u"latin5", 28599},
    {u"l5", 28599},
    {u"csISOLatin5", 28599},
    {u"ISO-8859-13", 28603},
    {u"ISO-8859-15", 28605},
    {u"ISO_8859-15", 28605},
    {u"Latin-9", 28605},
    {u"x-Europa", 29001},
    {u"ISO-8859-8-I", 38598},
    {u"ISO_8859-8-I", 38598},
    {u"csISO88598I", 38598},
    {u"ISO-2022-JP", 50220},
    {u"csISO2022JP", 50221},
    {u"ISO-2022-KR", 50225},
    {u"csISO2022KR", 50225},
    {u"x-cp50227", 50227},
    {u"x-EBCDIC-JapaneseAndKana", 50930},
    {u"x-EBCDIC-JapaneseAndUSCanada", 50931},
    {u"x-EBCDIC-KoreanAndKoreanExtended", 50933},
    {u"x-EBCDIC-SimplifiedChinese", 50935},
    {u"x-EBCDIC-TraditionalChinese", 50937},
    {u"x-EBCDIC-JapaneseAndJapaneseLatin", 50939},
    {u"EUC-CN", 51936},
    {u"EUC-KR", 51949},
    {u"csEUCKR", 51949},
    {u"HZ-GB-2312", 52936},
    {u"GB18030", 54936},
    {u"x-iscii-de", 57002},
    {u"x-iscii-be", 57003},
    {u"x-iscii-ta", 57004},
    {u"x-iscii-te", 57005},
    {u"x-iscii-as", 57006},
    {u"x-iscii-or", 57007},
    {u"x-iscii-ka", 57008},
    {u"x-iscii-ma", 57009},
    {u"x-iscii-gu", 57010},
    {u"x-iscii-pa", 57011},
    {u"UTF-7", 65000},
    {u"UTF-8", 65001},
}};

// Length of "Extended_UNIX_Code_Packed_Format_for_Japanese", the longest name in the table. Raise
// it when a longer name is added: MakeKey would refuse that row, SortedIndex would store it under
// an empty key, and the name could not be found.
constexpr std::size_t kLongestName = 45;

// Upper-cases an ASCII name into VKey; false when the name holds a character
// outside ASCII or is longer than any name in the table.
bool MakeKey(StringView AName, std::string& VKey) {
  // Tested before the resize, so an overlong name from outside costs neither an allocation nor a
  // scan.
  if (AName.size() > kLongestName) return false;
  // From here on a false return leaves VKey partly filled; a caller may use the key only after
  // true.
  VKey.resize(AName.size());
  for (std::size_t i = 0; i < AName.size(); ++i) {
    const char16_t c = AName[i];
    // Must come before the narrowing to char below, which could otherwise fold a character such as
    // U+0141 onto an ASCII letter and match a wrong name.
    if (c > 0x7F) return false;
    // Lower-case letters lie 0x20 above their capitals, so "utf-8" becomes "UTF-8"; digits and
    // punctuation pass unchanged. The folding uses no locale, so a key is the same on every
    // system.
    VKey[i] = static_cast<char>(c >= u'a' && c <= u'z' ? c - 0x20 : c);
  }
  return true;
}

// One row of the search index. It owns its key, because the upper-cased spelling does not exist in
// the constant table.
struct TIndexEntry {
  // Result of MakeKey for the table name. A lookup has to fold its name in the same way, since
  // keys are compared exactly.
  std::string Key;
  // Copied from the table row, so that a hit needs no way back to kCharsets.
  std::uint16_t CodePage;
};

// The table sorted by upper-cased name, built once on first use.
const std::vector<TIndexEntry>& SortedIndex() {
  // Initialization of a function-local static runs once even when several threads arrive together,
  // and later calls only read. The vector lives until the program ends, so the returned reference
  // can be kept.
  static const std::vector<TIndexEntry> index = [] {
    std::vector<TIndexEntry> result;
    result.reserve(kCharsets.size());
    for (const TIdCharsetEntry& entry : kCharsets) {
      TIndexEntry item{std::string(), entry.CodePage};
      // The result is not tested: the table names are ASCII and within kLongestName. A new row has
      // to keep to both rules.
      MakeKey(entry.Name, item.Key);
      result.push_back(std::move(item));
    }
    // The order must be the one CodePageForCharset searches with. std::sort does not preserve the
    // order of equal keys, so two names that differ only in case must not carry different code
    // pages.
    std::sort(result.begin(), result.end(), [](const TIndexEntry& A, const TIndexEntry& B) { return A.Key < B.Key; });
    return result;
  }();
  return index;
}

}  // namespace

// The span refers to static storage and stays valid for the whole run. Its rows are in table
// order, grouped by code page, not in the alphabetical order of the search index.
std::span<const TIdCharsetEntry> CharsetTable() { return kCharsets; }

// Folds the name and searches the sorted index, about nine comparisons for 405 rows. A result of 0
// does not tell an empty name from an unknown or malformed one.
std::uint16_t CodePageForCharset(StringView ACharset) {
  std::string key;
  // Catches names that cannot be in the table. The empty name passes with an empty key and gets
  // its 0 from the first table row instead.
  if (!MakeKey(ACharset, key)) return 0;
  const std::vector<TIndexEntry>& index = SortedIndex();
  // lower_bound gives the first key not less than the wanted one, which need not be equal to it.
  // "utf-9", for example, lands on "WINDOWS-1250", and a key above all others gives end(); the
  // next statement rejects both.
  const auto it = std::lower_bound(index.begin(), index.end(), key,
                                   [](const TIndexEntry& A, const std::string& B) { return A.Key < B; });
  return (it != index.end() && it->Key == key) ? it->CodePage : 0;
}

// Picks the encoding by code page. Page 0, a null result and a caught exception all leave the
// switch without returning and meet at the 8-bit encoding on the last line.
std::unique_ptr<TEncoding> EncodingForCharset(StringView ACharset) {
  const std::uint16_t codePage = CodePageForCharset(ACharset);
  // The creation calls for ASCII and UTF-8 are covered too, so a std::exception from any of the
  // three ends in the fallback.
  try {
    switch (codePage) {
      case 0: break;
      case kCodePageASCII: return NewASCIIEncoding();
      case kCodePageUTF8: return NewUTF8Encoding();
      default:
        // The pointer is tested before it is returned, because callers use the result without a
        // null check.
        if (std::unique_ptr<TEncoding> encoding = CreateCodePageEncoding(codePage)) return encoding;
        break;
    }
  } catch (const std::exception&) {
    // A platform failure falls back to the 8-bit encoding like a missing one.
  }
  return NewId8BitEncoding();
}

// Takes one of two ways to the same text: a memory stream is decoded from its own storage, while
// the bytes of other streams are first read into an array. Both hand the whole range to a single
// Decode call, so no character is split.
String ReadTextInCharset(TStream& AStream, StringView ACharset) {
  const std::unique_ptr<TEncoding> encoding = EncodingForCharset(ACharset);
  // The cast also succeeds for classes derived from TMemoryStream.
  if (auto* memory = dynamic_cast<TMemoryStream*>(&AStream)) {
    // Decoded in place: a body of 100 MiB is not copied once more first.
    const std::int64_t position = memory->Position();
    const std::int64_t size = memory->Size();
    // Besides the empty rest, this covers a position beyond the end, where the difference would be
    // negative and turn into a huge size_t below.
    if (size <= position) return {};
    // Done before decoding, so the stream stands at its end even if Decode raises. The start of
    // the range was saved above and is not affected.
    memory->SetPosition(size);
    return encoding->Decode(memory->Memory() + position, static_cast<std::size_t>(size - position));
  }
  TIdOctets bytes;
  // The returned count, not the size of the array, decides how much is decoded.
  const std::int64_t got = TIdStreamHelperVCL::ReadBytes(AStream, bytes, -1, 0);
  if (got <= 0) return {};
  return encoding->Decode(bytes.data(), static_cast<std::size_t>(got));
}

// Decodes consecutive ranges of the stream's storage and discards each one afterwards. The text is
// built at its final place, so memory use shifts from bytes to characters while the loop runs.
String TakeTextInCharset(TMemoryStream& AStream, StringView ACharset) {
  const std::int64_t position = AStream.Position();
  const std::int64_t size = AStream.Size();
  // Nothing is left to decode, but the stream is still cleared, which also drops the bytes before
  // its position.
  if (size <= position) {
    AStream.Clear();
    return {};
  }
  const std::unique_ptr<TEncoding> encoding = EncodingForCharset(ACharset);
  // Fetched once for the whole loop. This relies on DiscardBytesBefore leaving the remaining bytes
  // at their addresses; a discard that moved them to the front would break the pointer and the
  // offsets.
  const std::uint8_t* const bytes = AStream.Memory();
  // Counted from the start of the stream, not from its old position. The first discard therefore
  // also covers the bytes that were already consumed on entry.
  auto at = static_cast<std::size_t>(position);
  const auto end = static_cast<std::size_t>(size);
  String text;
  // Room for the most characters the bytes can give, taken from the system
  // as the text grows into it.
  const int maxChars = encoding->GetMaxCharCount(static_cast<int>(std::min<std::size_t>(end - at, kMaxInt)));
  // The count is clamped on both sides: above int range the estimate covers only the first 2^31 -
  // 1 bytes and the text grows as needed, and a negative estimate must not become a huge size_t.
  ReserveFresh(text, static_cast<std::size_t>(std::max(maxChars, 0)));
  while (at < end) {
    // A stream of 600 KiB gives pieces of 256, 256 and 88 KiB when the cut points fall on the
    // piece ends; an earlier cut shifts the bytes behind it into the next piece.
    std::size_t piece = std::min(end - at, kDecodePiece);
    if (at + piece < end) {
      // A piece must not end inside a character, or its halves would decode differently from the
      // whole: in UTF-8 the bytes C3 A9 are one character. The last piece needs no cut, because
      // nothing follows it.
      piece = encoding->DecodeCutPoint(bytes + at, piece);
      if (piece == 0) piece = end - at;  // no place known: the rest at once
    }
    // Reached through the fallback above, which is taken only while more than kDecodePiece bytes
    // remain. Such a rest may exceed int range, so it goes through Decode with its size_t length.
    if (piece > kDecodePiece) {
      text += encoding->Decode(bytes + at, piece);
    } else {
      // Straight into the text's tail; a piece never gives more characters
      // than GetMaxCharCount says.
      const std::size_t old = text.size();
      const int room = encoding->GetMaxCharCount(static_cast<int>(piece));
      // Makes the tail writable for the decoder. The resize may reallocate, so text.data() has to
      // be read after it, as the next call does.
      text.resize(old + static_cast<std::size_t>(room));
      const int got = encoding->GetCharsOf(bytes + at, static_cast<int>(piece), text.data() + old, room);
      // Cuts the tail back to the characters really written. A negative result counts as none, so
      // the text keeps its earlier length.
      text.resize(old + static_cast<std::size_t>(std::max(got, 0)));
    }
    at += piece;
    // Only after decoding, since the decoder reads straight from this storage. Here, at is already
    // the start of the next piece and everything before it is finished.
    AStream.DiscardBytesBefore(static_cast<std::int64_t>(at));
  }
  // Leaves the stream empty on the normal way out. If a decode raises, this is not reached, and
  // the pieces decoded before are already gone from the stream.
  AStream.Clear();
  return text;
}

}  // namespace vextor
