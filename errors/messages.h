// Every message text of the library, once. Texts with "%s"/"%d"/"%x" are
// filled with FormatEnglish.
#pragma once

#include <cstdint>

namespace vextor {

// Socket errors.
inline constexpr char16_t RSStackError[] = u"Socket Error # %d\r\n%s";
// The keyword inline gives a text one definition shared by the translation units that include the
// header; a plain constexpr array at namespace scope has internal linkage, so they would hold
// separate copies. The array length is deduced from the literal and counts the closing zero, so
// code that takes a length from sizeof must subtract one unit.
inline constexpr char16_t RSStackEINTR[] = u"Interrupted system call.";
inline constexpr char16_t RSStackEBADF[] = u"Bad file number.";
inline constexpr char16_t RSStackEACCES[] = u"Access denied.";
inline constexpr char16_t RSStackEFAULT[] = u"Buffer fault.";
inline constexpr char16_t RSStackEINVAL[] = u"Invalid argument.";
inline constexpr char16_t RSStackEMFILE[] = u"Too many open files.";
// On a non-blocking socket this condition means the call would have had to wait, not that the
// connection is broken; the operation can be tried again once the socket is ready.
inline constexpr char16_t RSStackEWOULDBLOCK[] = u"Operation would block.";
// For a non-blocking connect on POSIX systems this reports that the attempt has started and its
// result comes later, while RSStackEALREADY answers a further attempt made while the first is
// still pending.
inline constexpr char16_t RSStackEINPROGRESS[] = u"Operation now in progress.";
inline constexpr char16_t RSStackEALREADY[] = u"Operation already in progress.";
inline constexpr char16_t RSStackENOTSOCK[] = u"Socket operation on non-socket.";
inline constexpr char16_t RSStackEDESTADDRREQ[] = u"Destination address required.";
inline constexpr char16_t RSStackEMSGSIZE[] = u"Message too long.";
inline constexpr char16_t RSStackEPROTOTYPE[] = u"Protocol wrong type for socket.";
inline constexpr char16_t RSStackENOPROTOOPT[] = u"Bad protocol option.";
inline constexpr char16_t RSStackEPROTONOSUPPORT[] = u"Protocol not supported.";
inline constexpr char16_t RSStackESOCKTNOSUPPORT[] = u"Socket type not supported.";
inline constexpr char16_t RSStackEOPNOTSUPP[] = u"Operation not supported on socket.";
inline constexpr char16_t RSStackEPFNOSUPPORT[] = u"Protocol family not supported.";
// The address handed to a call does not belong to the family the socket was made for, such as an
// IPv6 address on an IPv4 socket. RSStackEPFNOSUPPORT differs in that the family itself is
// missing.
inline constexpr char16_t RSStackEAFNOSUPPORT[] = u"Address family not supported by protocol family.";
inline constexpr char16_t RSStackEADDRINUSE[] = u"Address already in use.";
// The address is not one this machine can use, whereas RSStackEADDRINUSE means that it is usable
// but already taken.
inline constexpr char16_t RSStackEADDRNOTAVAIL[] = u"Cannot assign requested address.";
inline constexpr char16_t RSStackENETDOWN[] = u"Network is down.";
inline constexpr char16_t RSStackENETUNREACH[] = u"Network is unreachable.";
inline constexpr char16_t RSStackENETRESET[] = u"Net dropped connection or reset.";
inline constexpr char16_t RSStackECONNABORTED[] = u"Software caused connection abort.";
// This text has no placeholder, so it can fill the %s of RSStackError as it stands: with 10054 as
// the number, the result is "Socket Error # 10054", a line break, then "Connection reset by peer."
inline constexpr char16_t RSStackECONNRESET[] = u"Connection reset by peer.";
inline constexpr char16_t RSStackENOBUFS[] = u"No buffer space available.";
inline constexpr char16_t RSStackEISCONN[] = u"Socket is already connected.";
inline constexpr char16_t RSStackENOTCONN[] = u"Socket is not connected.";
inline constexpr char16_t RSStackESHUTDOWN[] = u"Cannot send or receive after socket is closed.";
inline constexpr char16_t RSStackETOOMANYREFS[] = u"Too many references, cannot splice.";
// This is the text for the socket layer's own timeout code. RSConnectTimeout and RSReadTimeout are
// separate texts, so the wording shows which kind of timeout was reported.
inline constexpr char16_t RSStackETIMEDOUT[] = u"Connection timed out.";
inline constexpr char16_t RSStackECONNREFUSED[] = u"Connection refused.";
inline constexpr char16_t RSStackELOOP[] = u"Too many levels of symbolic links.";
inline constexpr char16_t RSStackENAMETOOLONG[] = u"File name too long.";
inline constexpr char16_t RSStackEHOSTDOWN[] = u"Host is down.";
inline constexpr char16_t RSStackEHOSTUNREACH[] = u"No route to host.";
inline constexpr char16_t RSStackENOTEMPTY[] = u"Directory not empty";
// HOST_NOT_FOUND comes from the name resolver's set of codes, not from the errno values that the
// names above follow, so it has to be matched against the resolver's result.
inline constexpr char16_t RSStackHOST_NOT_FOUND[] = u"Host not found.";

// Platform socket binding.
inline constexpr char16_t RSWinsockLoadError[] = u"Error on loading Winsock2 library (%s)";
// The argument is the name of the library function that failed. A failure to load the library
// itself has its own text above, whose argument stands in brackets at the end.
inline constexpr char16_t RSWinsockCallError[] = u"Error on call to Winsock2 library function %s";

// Connection, socket stack, buffers, HTTP.
inline constexpr char16_t RSConnectionClosedGracefully[] = u"Connection Closed Gracefully.";
// An orderly close by the other side is worded apart from RSStackECONNRESET, where the connection
// was cut off abruptly.
inline constexpr char16_t RSReadTimeout[] = u"Read timed out.";
inline constexpr char16_t RSConnectTimeout[] = u"Connect timed out.";
// The number is printed with the unit ms, so the argument must be in milliseconds: 30000 gives
// "Request timed out (RequestTimeout 30000 ms)."
inline constexpr char16_t RSRequestTimeout[] = u"Request timed out (RequestTimeout %d ms).";
inline constexpr char16_t RSNotConnected[] = u"Not Connected";
inline constexpr char16_t RSStatusDisconnected[] = u"Disconnected.";
inline constexpr char16_t RSAlreadyConnected[] = u"Already connected.";
inline constexpr char16_t RSIOHandlerPropInvalid[] = u"IOHandler value is not valid";
// States a precondition: unread input has to be consumed before bytes are put back, so returned
// bytes do not get mixed with bytes still waiting in the buffer.
inline constexpr char16_t RSPutBackNotEmpty[] = u"Bytes are put back only into an empty input buffer.";
inline constexpr char16_t RSUnknownProtocol[] = u"Unknown Protocol";
// The first argument is what named the proxy and the second is the scheme; swapping them still
// formats but misleads. With "HTTPS_PROXY" and "ftp" it reads: HTTPS_PROXY names a proxy with the
// unsupported scheme "ftp".
inline constexpr char16_t RSProxySchemeUnsupported[] = u"%s names a proxy with the unsupported scheme \"%s\".";
// The argument is the source of the URL, as in the text above, and not the URL. A proxy URL can
// carry a user name and password, so keep it out of this message.
inline constexpr char16_t RSProxyURLInvalid[] = u"%s does not hold a usable proxy URL.";
inline constexpr char16_t RSHTTPMethodRequiresVersion[] = u"Request method requires HTTP version 1.1";
inline constexpr char16_t RSHTTPChunkStarted[] = u"Chunk Started";
// The count comes first and the limit second, to agree with the printed ">": 101 and 100 give "Too
// many header lines in response (101 > 100)."
inline constexpr char16_t RSHTTPTooManyHeaderLines[] = u"Too many header lines in response (%d > %d).";
// Chunk sizes are sent in hexadecimal, four bits to a digit, so a size with seventeen significant
// digits needs more than 64 bits. This case is kept apart from RSHTTPInvalidChunk, which covers
// malformed framing.
inline constexpr char16_t RSHTTPChunkSizeTooLarge[] = u"Chunk size does not fit in 64 bits.";
// The argument is the limit, not the number of responses seen: with a limit of 10, the text reads
// "more than 10". Interim responses are those with a 1xx status, which come before the final one.
inline constexpr char16_t RSHTTPTooManyInterimResponses[] = u"Too many interim responses (more than %d).";
// Content-Length values that disagree leave the end of the body undecided, so the next response on
// the same connection could be read from the wrong place. RSHTTPInvalidContentLength is for a
// value that is not usable in itself.
inline constexpr char16_t RSHTTPConflictingContentLength[] = u"Conflicting Content-Length values in response.";
inline constexpr char16_t RSHTTPInvalidContentLength[] = u"Invalid Content-Length in response.";
inline constexpr char16_t RSHTTPUnsupportedTransferCoding[] = u"Unsupported transfer coding in response: %s";
inline constexpr char16_t RSHTTPInvalidChunk[] = u"Invalid chunked framing in response.";
// The bytes received come first and the bytes expected second: 512 and 1000 give "Connection
// closed after 512 of 1000 body bytes."
inline constexpr char16_t RSHTTPBodyIncomplete[] = u"Connection closed after %d of %d body bytes.";
// HTTP header fields end at a line break, so a break inside a value would let the rest of the
// value be read as a further header line.
inline constexpr char16_t RSHTTPHeaderValueLineBreak[] = u"Header value contains a line break: %s";
inline constexpr char16_t RSZLibCorruptData[] = u"Compressed body is corrupt: %s";
// Running out of input before the compressed data reaches its end is told apart from
// RSZLibCorruptData, where the data present cannot be decoded and a detail text is added.
inline constexpr char16_t RSZLibTruncated[] = u"Compressed body is truncated: its compressed data ends early.";
// The argument is the limit in bytes, not the size reached. A small compressed body can expand to
// many times its size, so a limit on the bytes received does not bound the memory needed for the
// output.
inline constexpr char16_t RSZLibSizeExceeded[] = u"Decompressed body exceeds the limit of %d bytes.";
inline constexpr char16_t RSReadLnMaxLineLengthExceeded[] = u"Max line length exceeded.";
// Three limits stand next to each other here: the length of one line, the number of attempts at
// reading a line, and the number of lines captured. Pick the text by the limit that was hit.
inline constexpr char16_t RSReadLnWaitMaxAttemptsExceeded[] = u"Max line read attempts exceeded.";
inline constexpr char16_t RSMaximumNumberOfCaptureLineExceeded[] = u"Maximum number of line allowed exceeded";
inline constexpr char16_t RSObjectTypeNotSupported[] = u"Object type not supported.";
inline constexpr char16_t RSNoDataToRead[] = u"No data to read.";
inline constexpr char16_t RSFileNotFound[] = u"File \"%s\" not found";
// Two gigabytes is where a signed 32-bit size ends: 2147483647 is the largest value it holds. The
// text quotes the setting LargeStream by name, so a rename must be carried over here.
inline constexpr char16_t RSRequiresLargeStream[] = u"Set LargeStream to True to send streams greater than 2GB";
inline constexpr char16_t RSDataTooLarge[] = u"Data is too large for stream";
// Two numbers are printed without saying which is the amount present and which the amount needed,
// so the callers must keep to one order among themselves.
inline constexpr char16_t RSNotEnoughDataInBuffer[] = u"Not enough data in buffer. (%d/%d)";
inline constexpr char16_t RSTooMuchDataInBuffer[] = u"Too much data in buffer.";
inline constexpr char16_t RSIPVersionUnsupported[] = u"The requested IPVersion / Address family is not supported.";
inline constexpr char16_t RSIPv6Unavailable[] = u"IPv6 unavailable";
// The argument is the service name as it was given, which lets the reader spot a misspelt name.
inline constexpr char16_t RSInvalidServiceName[] = u"%s is not a valid service.";
inline constexpr char16_t RSSetSizeExceeded[] = u"Set Size Exceeded.";
inline constexpr char16_t RSPackageSizeTooBig[] = u"Package Size Too Big.";
inline constexpr char16_t RSNotAllBytesSent[] = u"Not all bytes sent.";
// This wording names both address and port as the cause, so it suits a bind conflict; the socket
// layer's general text for the same condition is RSStackEADDRINUSE.
inline constexpr char16_t RSCouldNotBindSocket[] = u"Could not bind socket. Address and port are already in use.";
// Both bounds are arguments, the lower one first: 8000 and 8010 give "Can not bind in port range
// (8000 - 8010)". It reports a failed bind within a range, while RSInvalidPortRange rejects the
// range itself, as with 9000 and 8000.
inline constexpr char16_t RSCannotBindRange[] = u"Can not bind in port range (%d - %d)";
inline constexpr char16_t RSInvalidPortRange[] = u"Invalid Port Range (%d - %d)";
// States an order of calls: the IP version has to be chosen before connecting, since an open
// socket already belongs to one address family.
inline constexpr char16_t RSCannotSetIPVersionWhenConnected[] = u"Cannot change IPVersion when connected";
inline constexpr char16_t RSInvalidIPv6Address[] = u"%s is not a valid IPv6 address";
inline constexpr char16_t RSURINoProto[] = u"Protocol field is empty";
inline constexpr char16_t RSURINoHost[] = u"Host field is empty";
inline constexpr char16_t RSURIInvalidHost[] = u"Invalid host name in URL: %s";
inline constexpr char16_t RSURIInvalidPort[] = u"Invalid port in URL: %s";
// The host name as given comes first and the reason for the failed conversion second. DNS lookups
// use the ASCII form of an international name, so a host without one cannot be looked up that way.
inline constexpr char16_t RSURIInvalidIDN[] = u"International host name %s has no ASCII form: %s";
inline constexpr char16_t RSFailedTimeZoneInfo[] = u"Failed attempting to retrieve time zone information.";
// The argument opens the sentence and should identify the object being linked. A circle in a chain
// of intercepts would leave code that follows the links without an end to reach.
inline constexpr char16_t RSInterceptCircularLink[] = u"%s: Circular links are not allowed";
// The argument is the host name still to be resolved. RSStatusConnecting follows with the target
// of the connection, and RSStatusConnected takes no argument, so the formatting call differs from
// step to step.
inline constexpr char16_t RSStatusResolving[] = u"Resolving hostname %s.";
inline constexpr char16_t RSStatusConnecting[] = u"Connecting to %s.";
inline constexpr char16_t RSStatusConnected[] = u"Connected.";
inline constexpr char16_t RSStatusDisconnecting[] = u"Disconnecting.";
// Passes a ready-made text through as an argument rather than as the format itself, so a percent
// sign in that text is not taken for a placeholder.
inline constexpr char16_t RSStatusText[] = u"%s";

// Plain EIdException texts of the text, buffer and connection utilities.
inline constexpr char16_t RSStackAlreadyCreated[] = u"Stack already created.";
inline constexpr char16_t RSStackClassUndefined[] = u"Stack Class is undefined.";
inline constexpr char16_t RSInvalidCharPos[] = u"Invalid ACharPos";
// AIndex, like ACharPos above, is quoted as an identifier, so the message helps only as long as
// the checked parameter keeps that name.
inline constexpr char16_t RSInvalidIndex[] = u"Invalid AIndex";
inline constexpr char16_t RSBufferMissingTerminator[] = u"Buffer terminator must be specified.";
inline constexpr char16_t RSBufferInvalidStartPos[] = u"Buffer start position is invalid.";
// Keeps the rule that capacity is at least the size in use: with 100 bytes stored, the capacity
// may go down to 100 but not to 99, which would cut off stored data.
inline constexpr char16_t RSCapacityTooSmall[] = u"Capacity cannot be smaller than Size";
inline constexpr char16_t RSNoBytesInBuffer[] = u"No bytes in buffer.";
inline constexpr char16_t RSIndexOutOfBounds[] = u"Index out of bounds.";
// The handler has to be exchanged while disconnected, because the open connection belongs to the
// handler in place.
inline constexpr char16_t RSCannotChangeConnectedIOHandler[] = u"Cannot change a connected IOHandler.";
// The conflict is with a different intercept. The wording does not cover assigning the same one a
// second time.
inline constexpr char16_t RSInterceptIsDifferent[] = u"The IOHandler already has a different Intercept assigned";
inline constexpr char16_t RSIOHandlerTypeNotInstalled[] = u"No IOHandler of type %s is installed.";
inline constexpr char16_t RSOnlyOneAntiFreeze[] = u"Only one TIdAntiFreeze can exist per application.";
// The code is filled in with %s, so a numeric reply code must be turned into text first; passing a
// number would not match the placeholder. RSReplyCodeAlreadyExists takes its code in the same way.
inline constexpr char16_t RSReplyInvalidCode[] = u"Reply Code is not valid: %s";
inline constexpr char16_t RSReplyCodeAlreadyExists[] = u"Reply Code already exists: %s";
inline constexpr char16_t RSMIMEExtensionEmpty[] = u"Extension is empty";
inline constexpr char16_t RSMIMEMIMETypeEmpty[] = u"Mimetype is empty";
// Concerns an extension that is already registered, while the two texts above reject an empty
// extension and an empty type.
inline constexpr char16_t RSMIMEMIMEExtAlreadyExists[] = u"Extension already exits";
inline constexpr char16_t RSZLibInvalidHeader[] = u"Error - invalid header";

// Platform conversions.
inline constexpr char16_t RSInvalidInteger[] = u"''%s'' is not a valid integer value";
inline constexpr char16_t RSOperationAborted[] = u"Operation aborted";

// TLS.
inline constexpr char16_t RSOSSLCouldNotLoadSSLLibrary[] = u"Could not load SSL library.";
inline constexpr char16_t RSOSSLModeNotSet[] = u"Mode has not been set.";
inline constexpr char16_t RSOSSLGetMethodError[] = u"Error geting SSL method.";
inline constexpr char16_t RSOSSLCreatingContextError[] = u"Error creating SSL context.";
inline constexpr char16_t RSOSSLCreatingSessionError[] = u"Error creating SSL session.";
inline constexpr char16_t RSOSSLLoadingRootCertError[] = u"Could not load root certificate.";
inline constexpr char16_t RSOSSLLoadingCertError[] = u"Could not load certificate.";
// A key file can be encrypted, and a wrong password then shows up as a failed load. The text
// therefore points to the password as well as to the key.
inline constexpr char16_t RSOSSLLoadingKeyError[] = u"Could not load key, check password.";
inline constexpr char16_t RSOSSLSetCipherError[] = u"SetCipher failed.";
// Concerns tying the socket's descriptor to the TLS session, a step that has to succeed before a
// handshake can run over that socket.
inline constexpr char16_t RSOSSLFDSetError[] = u"Error setting File Descriptor for SSL";
inline constexpr char16_t RSOSSLDataBindingError[] = u"Error binding data to SSL socket.";
// This text is for the client side of a handshake and RSOSSLAcceptError is for the server side.
inline constexpr char16_t RSOSSLConnectError[] = u"Error connecting with SSL.";
inline constexpr char16_t RSOSSLAcceptError[] = u"Error accepting connection with SSL.";
// TLS ends a connection with a close message of its own. If the transport ends without it, the
// receiver cannot tell a finished stream from one that was cut short, so this must not be treated
// as a normal end of data.
inline constexpr char16_t RSOSSLEOFViolation[] = u"EOF was observed that violates the protocol";
inline constexpr char16_t RSOSSLStatusString[] = u"SSL status: \"%s\"";
// Takes four arguments in the order name, description, bits, version, and the third is a number
// among texts. With 256 bits the middle part reads "bits = 256; ". The text ends in a semicolon
// and a space, so something can be appended directly.
inline constexpr char16_t RSOSSLCipherInfo[] = u"Cipher: name = %s; description = %s; bits = %d; version = %s; ";
// From here to RSOSSLAcceptErrorState the texts name stages of a handshake, matching the events
// OpenSSL passes to an info callback. They describe progress as well as failure, so showing one
// does not imply an error.
inline constexpr char16_t RSOSSLHandshakeStart[] = u"Handshake Start";
inline constexpr char16_t RSOSSLHandshakeDone[] = u"Handshake Done";
inline constexpr char16_t RSOSSLConnectLoop[] = u"Connect Loop";
inline constexpr char16_t RSOSSLConnectExit[] = u"Connect Exit";
// OpenSSL's handshake calls return 0 for a controlled failure and a negative value for an error,
// which is the distinction between the Failed and Error texts in this group.
inline constexpr char16_t RSOSSLConnectFailed[] = u"Connect Failed";
// The suffix ErrorState keeps this stage text apart from RSOSSLConnectError above, whose wording
// is a full error message. RSOSSLAcceptErrorState and RSOSSLAcceptError are a pair of the same
// kind.
inline constexpr char16_t RSOSSLConnectErrorState[] = u"Connect Error";
inline constexpr char16_t RSOSSLAcceptLoop[] = u"Accept Loop";
inline constexpr char16_t RSOSSLAcceptExit[] = u"Accept Exit";
inline constexpr char16_t RSOSSLAcceptFailed[] = u"Accept Failed";
inline constexpr char16_t RSOSSLAcceptErrorState[] = u"Accept Error";
inline constexpr char16_t RSOSSLAlert[] = u"%s Alert";
// The argument leads the text: "fatal" gives "fatal Read Alert". Read stands for an alert received
// from the peer and Write for one sent to it; RSOSSLAlert leaves the direction open.
inline constexpr char16_t RSOSSLReadAlert[] = u"%s Read Alert";
inline constexpr char16_t RSOSSLWriteAlert[] = u"%s Write Alert";
// An EVP digest runs through init, update and final in that order, and having a text for each step
// shows where the calculation stopped.
inline constexpr char16_t RSOSSLDigestInitEx[] = u"EVP_DigestInit_ex error";
inline constexpr char16_t RSOSSLDigestUpdate[] = u"EVP_DigestUpdate error";
inline constexpr char16_t RSOSSLDigestFinalEx[] = u"EVP_DigestFinal_ex error";

// Authentication.
inline constexpr char16_t RSHTTPHashAlgorithmNotSupported[] =
    u"Unsupported hash algorithm. This implementation supports only MD5 encoding.";
// The SSPI texts and names below are spelt so on purpose: see doc/internals.md, "Fixed names".
inline constexpr char16_t RSHTTPSSPIErrorMessage[] = u"SSPI %s returns error #%d(0x%x): %s";
inline constexpr char16_t RSHTTPSSPIInterfaceInitFailed[] = u"SSPI interface has failed to initialise properly";
inline constexpr char16_t RSHTTPSSPINoCredentialHandle[] = u"No credential handle acquired";
// A credential handle is acquired for particular credentials, so new ones would not affect a
// handle that is already held. Releasing it first forces a fresh handle for the new credentials.
inline constexpr char16_t RSHTTPSSPICanNotChangeCredentials[] =
    u"Can not change credentials after handle aquired. Use Release first";
inline constexpr char16_t RSHTTPSSPIUnknwonCredentialUse[] = u"Unknown credentials use";
// Gives the missing step in the call order: a security context is built from a credential handle,
// so the handle must exist beforehand.
inline constexpr char16_t RSHTTPSSPIDoAuquireCredentialHandle[] = u"Do AcquireCredentialsHandle first";
inline constexpr char16_t RSHTTPSSPICompleteTokenNotSupported[] = u"CompleteAuthToken is not supported";
inline constexpr char16_t RSHTTPSSPINoPkgInfoSpecified[] = u"No PSecPkgInfo specified";

// The platform security interface's status texts, one per status code
// (ESSPIException::CreateError): the SEC_I_/SEC_E_ value, its name and its
// text.
struct TSSPIStatusText {
  // Unsigned, because the SEC_E_ values have the top bit set. The platform returns its status as a
  // signed number: 0x80090308 arrives as -2146893048, and it has to be converted to 32 unsigned
  // bits, 2148074248, before it is compared with this field.
  std::uint32_t Status;
  // A narrow string, unlike Text, so it must be converted before both go into one UTF-16 message.
  // The row for status 0 has no SEC_ name and holds "0". The pointer refers to a string literal
  // with static lifetime, so nobody frees it.
  const char* Name;
  // Points to a literal with static lifetime, like Name. Long texts are written as adjacent
  // literals that the compiler joins without adding anything, so a piece has to end with its own
  // space before the next word begins.
  const char16_t* Text;
};
// Rows stand in ascending order of Status without duplicates; keep it so when adding one. The
// codes have gaps, such as 0x80090344 between 0x80090343 and 0x80090345, so a row has to be found
// by comparing Status and not by computing an index. Zero and the SEC_I_ rows have the top bit
// clear and are not failures: SEC_I_CONTINUE_NEEDED asks for another call. The row count is
// deduced, so loops should take their bound from the array.
inline constexpr TSSPIStatusText kSSPIStatusTexts[] = {
    {0x00000000, "0", u"Successfull API call"},
    {0x00090312, "SEC_I_CONTINUE_NEEDED",
     u"The function completed successfully, but must be called again to complete the context"},
    {0x00090313, "SEC_I_COMPLETE_NEEDED", u"The function completed successfully, but CompleteToken must be called"},
    {0x00090314, "SEC_I_COMPLETE_AND_CONTINUE",
     u"The function completed successfully, but both CompleteToken and this function must be called to complete the "
     u"context"},
    {0x00090315, "SEC_I_LOCAL_LOGON",
     u"The logon was completed, but no network authority was available. The logon was made using locally known "
     u"information"},
    {0x00090320, "SEC_I_INCOMPLETE_CREDENTIALS",
     u"The credentials supplied were not complete, and could not be verified. Additional information can be returned "
     u"from the context"},
    {0x00090321, "SEC_I_RENEGOTIATE", u"The context data must be renegotiated with the peer"},
    {0x00090323, "SEC_I_NO_LSA_CONTEXT", u"There is no LSA mode context associated with this context"},
    {0x0009035C, "SEC_I_SIGNATURE_NEEDED", u"A signature operation must be performed before the user can authenticate"},
    {0x00090360, "SEC_I_NO_RENEGOTIATION", u"The recipient rejected the renegotiation request"},
    {0x80090300, "SEC_E_INSUFFICIENT_MEMORY", u"Not enough memory is available to complete this request"},
    {0x80090301, "SEC_E_INVALID_HANDLE", u"The handle specified is invalid"},
    {0x80090302, "SEC_E_UNSUPPORTED_FUNCTION", u"The function requested is not supported"},
    {0x80090303, "SEC_E_TARGET_UNKNOWN", u"The specified target is unknown or unreachable"},
    {0x80090304, "SEC_E_INTERNAL_ERROR", u"The Local Security Authority cannot be contacted"},
    {0x80090305, "SEC_E_SECPKG_NOT_FOUND", u"The requested security package does not exist"},
    {0x80090306, "SEC_E_NOT_OWNER", u"The caller is not the owner of the desired credentials"},
    {0x80090307, "SEC_E_CANNOT_INSTALL", u"The security package failed to initialize, and cannot be installed"},
    {0x80090308, "SEC_E_INVALID_TOKEN", u"The token supplied to the function is invalid"},
    {0x80090309, "SEC_E_CANNOT_PACK",
     u"The security package is not able to marshall the logon buffer, so the logon attempt has failed"},
    {0x8009030A, "SEC_E_QOP_NOT_SUPPORTED",
     u"The per-message Quality of Protection is not supported by the security package"},
    {0x8009030B, "SEC_E_NO_IMPERSONATION", u"The security context does not allow impersonation of the client"},
    {0x8009030C, "SEC_E_LOGON_DENIED", u"The logon attempt failed"},
    {0x8009030D, "SEC_E_UNKNOWN_CREDENTIALS", u"The credentials supplied to the package were not recognized"},
    {0x8009030E, "SEC_E_NO_CREDENTIALS", u"No credentials are available in the security package"},
    {0x8009030F, "SEC_E_MESSAGE_ALTERED", u"The message or signature supplied for verification has been altered"},
    {0x80090310, "SEC_E_OUT_OF_SEQUENCE", u"The message supplied for verification is out of sequence"},
    {0x80090311, "SEC_E_NO_AUTHENTICATING_AUTHORITY", u"No authority could be contacted for authentication."},
    {0x80090316, "SEC_E_BAD_PKGID", u"The requested security package does not exist"},
    {0x80090317, "SEC_E_CONTEXT_EXPIRED", u"The context has expired and can no longer be used"},
    {0x80090318, "SEC_E_INCOMPLETE_MESSAGE", u"The supplied message is incomplete. The signature was not verified"},
    {0x80090320, "SEC_E_INCOMPLETE_CREDENTIALS",
     u"The credentials supplied were not complete, and could not be verified. The context could not be initialized"},
    {0x80090321, "SEC_E_BUFFER_TOO_SMALL", u"The buffers supplied to a function was too small"},
    {0x80090322, "SEC_E_WRONG_PRINCIPAL", u"The target principal name is incorrect"},
    {0x80090324, "SEC_E_TIME_SKEW", u"The clocks on the client and server machines are skewed"},
    {0x80090325, "SEC_E_UNTRUSTED_ROOT", u"The certificate chain was issued by an authority that is not trusted"},
    {0x80090326, "SEC_E_ILLEGAL_MESSAGE", u"The message received was unexpected or badly formatted"},
    {0x80090327, "SEC_E_CERT_UNKNOWN", u"An unknown error occurred while processing the certificate"},
    {0x80090328, "SEC_E_CERT_EXPIRED", u"The received certificate has expired"},
    {0x80090329, "SEC_E_ENCRYPT_FAILURE", u"The specified data could not be encrypted"},
    {0x80090330, "SEC_E_DECRYPT_FAILURE", u"The specified data could not be decrypted"},
    {0x80090331, "SEC_E_ALGORITHM_MISMATCH",
     u"The client and server cannot communicate, because they do not possess a common algorithm"},
    {0x80090332, "SEC_E_SECURITY_QOS_FAILED",
     u"The security context could not be established due to a failure in the requested quality of service"},
    {0x80090333, "SEC_E_UNFINISHED_CONTEXT_DELETED",
     u"A security context was deleted before the context was completed"},
    {0x80090334, "SEC_E_NO_TGT_REPLY",
     u"The client is trying to negotiate a context and the server requires user-to-user but did not send a ticket "
     u"granting ticket reply"},
    {0x80090335, "SEC_E_NO_IP_ADDRESSES",
     u"Unable to accomplish the requested task because the local machine does not have an IP addresses"},
    {0x80090336, "SEC_E_WRONG_CREDENTIAL_HANDLE",
     u"The supplied credential handle does not match the credential associated with the security context"},
    {0x80090337, "SEC_E_CRYPTO_SYSTEM_INVALID",
     u"The cryptographic system or checksum function is invalid because a required function is unavailable"},
    {0x80090338, "SEC_E_MAX_REFERRALS_EXCEEDED", u"The number of maximum ticket referrals has been exceeded"},
    {0x80090339, "SEC_E_MUST_BE_KDC", u"The local machine must be a Kerberos KDC (domain controller) and it is not"},
    {0x8009033A, "SEC_E_STRONG_CRYPTO_NOT_SUPPORTED",
     u"The other end of the security negotiation requires strong crypto but it is not supported on the local machine"},
    {0x8009033B, "SEC_E_TOO_MANY_PRINCIPALS", u"The KDC reply contained more than one principal name"},
    {0x8009033C, "SEC_E_NO_PA_DATA", u"Expected to find PA data for a hint of what etype to use, but it was not found"},
    {0x8009033D, "SEC_E_PKINIT_NAME_MISMATCH",
     u"The client certificate does not contain a valid UPN, or does not match the client name in the logon request"},
    {0x8009033E, "SEC_E_SMARTCARD_LOGON_REQUIRED", u"Smartcard logon is required and was not used"},
    {0x8009033F, "SEC_E_SHUTDOWN_IN_PROGRESS", u"A system shutdown is in progress"},
    {0x80090340, "SEC_E_KDC_INVALID_REQUEST", u"An invalid request was sent to the KDC"},
    {0x80090341, "SEC_E_KDC_UNABLE_TO_REFER", u"The KDC was unable to generate a referral for the service requested"},
    {0x80090342, "SEC_E_KDC_UNKNOWN_ETYPE", u"The encryption type requested is not supported by the KDC"},
    {0x80090343, "SEC_E_UNSUPPORTED_PREAUTH",
     u"An unsupported preauthentication mechanism was presented to the Kerberos package"},
    {0x80090345, "SEC_E_DELEGATION_REQUIRED",
     u"The requested operation cannot be completed. The computer must be trusted for delegation"},
    {0x80090346, "SEC_E_BAD_BINDINGS", u"Client's supplied SSPI channel bindings were incorrect"},
    {0x80090347, "SEC_E_MULTIPLE_ACCOUNTS", u"The received certificate was mapped to multiple accounts"},
    {0x80090348, "SEC_E_NO_KERB_KEY", u"SEC_E_NO_KERB_KEY"},
    {0x80090349, "SEC_E_CERT_WRONG_USAGE", u"The certificate is not valid for the requested usage"},
    {0x80090350, "SEC_E_DOWNGRADE_DETECTED", u"The system detected a possible attempt to compromise security"},
    {0x80090351, "SEC_E_SMARTCARD_CERT_REVOKED", u"The smartcard certificate used for authentication has been revoked"},
    {0x80090352, "SEC_E_ISSUING_CA_UNTRUSTED",
     u"An untrusted certificate authority was detected while processing the smartcard certificate used for "
     u"authentication"},
    {0x80090353, "SEC_E_REVOCATION_OFFLINE_C",
     u"The revocation status of the smartcard certificate used for authentication could not be determined"},
    {0x80090354, "SEC_E_PKINIT_CLIENT_FAILURE", u"The smartcard certificate used for authentication was not trusted"},
    {0x80090355, "SEC_E_SMARTCARD_CERT_EXPIRED", u"The smartcard certificate used for authentication has expired"},
    {0x80090356, "SEC_E_NO_S4U_PROT_SUPPORT",
     u"The Kerberos subsystem encountered an error. A service for user protocol request was made against a domain "
     u"controller which does not support service for user"},
    {0x80090357, "SEC_E_CROSSREALM_DELEGATION_FAILURE",
     u"An attempt was made by this server to make a Kerberos constrained delegation request for a target outside of "
     u"the server's realm"},
    {0x80090358, "SEC_E_REVOCATION_OFFLINE_KDC",
     u"The revocation status of the domain controller certificate used for smartcard authentication could not be "
     u"determined"},
    {0x80090359, "SEC_E_ISSUING_CA_UNTRUSTED_KDC",
     u"An untrusted certificate authority was detected while processing the domain controller certificate used for "
     u"authentication"},
    {0x8009035A, "SEC_E_KDC_CERT_EXPIRED", u"The domain controller certificate used for smartcard logon has expired"},
    {0x8009035B, "SEC_E_KDC_CERT_REVOKED",
     u"The domain controller certificate used for smartcard logon has been revoked"},
    {0x8009035D, "SEC_E_INVALID_PARAMETER", u"One or more of the parameters passed to the function was invalid"},
    {0x8009035E, "SEC_E_DELEGATION_POLICY",
     u"The client policy does not allow credential delegation to the target server"},
    {0x8009035F, "SEC_E_POLICY_NLTM_ONLY",
     u"The client policy does not allow credential delegation to the target server with NLTM only authentication"},
    {0x80090361, "SEC_E_NO_CONTEXT", u"The required security context does not exist"},
    {0x80090362, "SEC_E_PKU2U_CERT_FAILURE",
     u"The PKU2U protocol encountered an error while attempting to utilize the associated certificates"},
    {0x80090363, "SEC_E_MUTUAL_AUTH_FAILED", u"The identity of the server computer could not be verified"},
};
// A text for a status that has no row, such as 0x80090344. The table has no catch-all row at its
// end, so a search that runs past the last row needs this text instead of reading on.
inline constexpr char16_t RSHTTPSSPIUnknownStatus[] = u"Unknown error";

// Subsystems that are not built further: proxies, threads, form data.
inline constexpr char16_t RSSocksRequestFailed[] = u"Request rejected or failed.";
inline constexpr char16_t RSSocksRequestServerFailed[] = u"Request rejected because SOCKS server cannot connect.";
// The identd check compares the user id sent in the SOCKS request with the one reported by the
// client machine, so the cause lies on the client's side and not at the destination.
inline constexpr char16_t RSSocksRequestIdentFailed[] =
    u"Request rejected because the client program and identd report different user-ids.";
inline constexpr char16_t RSSocksUnknownError[] = u"Unknown socks error.";
inline constexpr char16_t RSSocksServerRespondError[] = u"Socks server did not respond.";
// A SOCKS5 client and server first agree on an authentication method and then carry it out. This
// text belongs to the first step, and RSSocksAuthError to a failure of the authentication itself.
inline constexpr char16_t RSSocksAuthMethodError[] = u"Invalid socks authentication method.";
inline constexpr char16_t RSSocksAuthError[] = u"Authentication error to socks server.";
// From here to RSSocksServerAddressError the texts follow the order of the SOCKS5 reply codes 1 to
// 8, so code 1 is this general failure and code 5 is the refused connection. Keep the order when
// editing, as it makes the mapping easy to check.
inline constexpr char16_t RSSocksServerGeneralError[] = u"General SOCKS server failure.";
inline constexpr char16_t RSSocksServerPermissionError[] = u"Connection not allowed by ruleset.";
inline constexpr char16_t RSSocksServerNetUnreachableError[] = u"Network unreachable.";
inline constexpr char16_t RSSocksServerHostUnreachableError[] = u"Host unreachable.";
// The wording is identical to RSStackECONNREFUSED, but here the proxy reports that the destination
// refused. The text alone does not tell the two apart, so code must go by the error type or code.
inline constexpr char16_t RSSocksServerConnectionRefusedError[] = u"Connection refused.";
inline constexpr char16_t RSSocksServerTTLExpiredError[] = u"TTL expired.";
inline constexpr char16_t RSSocksServerCommandError[] = u"Command not supported.";
inline constexpr char16_t RSSocksServerAddressError[] = u"Address type not supported.";
// The limit depends on the SOCKS version: version 5 defines a UDP command, version 4 does not.
// RSTransparentProxyCanNotSupportUDP speaks of the proxy as a whole instead.
inline constexpr char16_t RSSocksUDPNotSupported[] = u"UDP is not support in this SOCKS version.";
inline constexpr char16_t RSTransparentProxyCannotBind[] = u"Transparent proxy cannot bind.";
inline constexpr char16_t RSTransparentProxyCanNotSupportUDP[] = u"UDP Not supported by this proxy.";
// Waiting needs the thread object to exist until the wait is over. A thread that frees itself when
// it ends can be gone by then, which would leave the waiting code with a dangling object.
inline constexpr char16_t RSThreadTerminateAndWaitFor[] =
    u"Cannot call TerminateAndWaitFor on FreeAndTerminate threads";
// The argument is the name of the charset, not the header text that could not be encoded.
inline constexpr char16_t RSHeaderEncodeError[] = u"Could not encode header data using charset \"%s\"";
// The text lists the accepted base types by name, so it has to change together with the check that
// accepts them.
inline constexpr char16_t RSMFDInvalidObjectType[] =
    u"Unsupported object type. You can assign only one of the following types or their descendants: TStrings, TStream.";
inline constexpr char16_t RSUnsupportedOperation[] = u"Unsupported operation.";
// The list, including the empty string, repeats what the check accepts, so a new encoding must be
// added in both places. The literal is split after "8bit, ", and the space at the end of the first
// piece keeps "binary" apart.
inline constexpr char16_t RSMFDInvalidTransfer[] =
    u"Unsupported transfer type. You can assign only an empty string or one of the following types: 7bit, 8bit, "
    u"binary, quoted-printable, base64.";
inline constexpr char16_t RSFIPSAlgorithmNotAllowed[] = u"Algorithm %s not permitted in FIPS mode";
// The class name comes first and the position second: "TStream" and 128 give "End of stream: Class
// TStream at 128".
inline constexpr char16_t RSEndOfStream[] = u"End of stream: Class %s at %d";

}  // namespace vextor
