/*
 * Turns numeric error codes into English message text and into exceptions ready to throw. Two
 * independent lookups supply the wording: a linear table search for security interface statuses
 * and a switch for socket errors. The builders insert that wording into format strings through
 * FormatEnglish. Nothing here throws on its own account or keeps state between calls; the
 * exceptions are returned by value and the caller raises them.
 */
#include "errors/exceptions.h"

#include <cstring>

#include "errors/messages.h"

namespace vextor {

EIdWinsockStubError EIdWinsockStubError::Build(std::uint32_t AWin32Error, StringView ATitle,
                                               std::initializer_list<TFormatArg> AArgs) {
  EIdWinsockStubError e;
  e.FTitle = FormatEnglish(ATitle, AArgs);
  e.FWin32Error = AWin32Error;
  if (AWin32Error != 0) {
    char buf[256];
    // The GNU strerror_r returns a pointer to the text, which need not be buf, so the return value
    // is what gets converted.
    e.FWin32ErrorMessage = Utf8ToString(strerror_r(static_cast<int>(AWin32Error), buf, sizeof buf));
    e.SetMessage(e.FTitle + u": " + e.FWin32ErrorMessage);
  } else {
    e.SetMessage(e.FTitle);
  }
  return e;
}

String SSPIStatusText(std::int32_t AStatus) {
  for (const TSSPIStatusText& row : kSSPIStatusTexts) {
    // The signed status is compared by its 32-bit pattern: -2146893048 becomes 0x80090308.
    if (row.Status == static_cast<std::uint32_t>(AStatus)) return row.Text;
  }
  return RSHTTPSSPIUnknownStatus;
}

ESSPIException ESSPIException::CreateError(std::int32_t AErrorNo, StringView AFunctionName) {
  // Zero skips the format and the table lookup.
  if (AErrorNo == 0) return ESSPIException(String(AFunctionName));
  return ESSPIException(
      FormatEnglish(RSHTTPSSPIErrorMessage, {AFunctionName, AErrorNo, AErrorNo, SSPIStatusText(AErrorNo)}));
}

String SocketErrorText(int AErr) {
  switch (AErr) {
    case 10004: return RSStackEINTR;
    case 10009: return RSStackEBADF;
    case 10013: return RSStackEACCES;
    case 10014: return RSStackEFAULT;
    case 10022: return RSStackEINVAL;
    case 10024: return RSStackEMFILE;
    case 10035: return RSStackEWOULDBLOCK;
    case 10036: return RSStackEINPROGRESS;
    case 10037: return RSStackEALREADY;
    case 10038: return RSStackENOTSOCK;
    case 10039: return RSStackEDESTADDRREQ;
    case 10040: return RSStackEMSGSIZE;
    case 10041: return RSStackEPROTOTYPE;
    case 10042: return RSStackENOPROTOOPT;
    case 10043: return RSStackEPROTONOSUPPORT;
    case 10044: return RSStackESOCKTNOSUPPORT;
    case 10045: return RSStackEOPNOTSUPP;
    case 10046: return RSStackEPFNOSUPPORT;
    case 10047: return RSStackEAFNOSUPPORT;
    case 10048: return RSStackEADDRINUSE;
    case 10049: return RSStackEADDRNOTAVAIL;
    case 10050: return RSStackENETDOWN;
    case 10051: return RSStackENETUNREACH;
    case 10052: return RSStackENETRESET;
    case 10053: return RSStackECONNABORTED;
    case 10054: return RSStackECONNRESET;
    case 10055: return RSStackENOBUFS;
    case 10056: return RSStackEISCONN;
    case 10057: return RSStackENOTCONN;
    case 10058: return RSStackESHUTDOWN;
    case 10059: return RSStackETOOMANYREFS;
    case 10060: return RSStackETIMEDOUT;
    case 10061: return RSStackECONNREFUSED;
    case 10062: return RSStackELOOP;
    case 10063: return RSStackENAMETOOLONG;
    case 10064: return RSStackEHOSTDOWN;
    case 10065: return RSStackEHOSTUNREACH;
    case 10066: return RSStackENOTEMPTY;
    case 11001: return RSStackHOST_NOT_FOUND;
    // Empty marks an unlisted number, so the caller's message still carries the number itself.
    default: return String();
  }
}

// For 10061 this gives "Socket Error # 10061", a line break and "Connection refused."; for an
// unlisted number, nothing follows the break.
String WSTranslateSocketErrorMsg(int AErr) { return FormatEnglish(RSStackError, {AErr, SocketErrorText(AErr)}); }

}  // namespace vextor
