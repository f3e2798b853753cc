// Every message text of the library, once. Texts with "%s"/"%d"/"%x" are
// filled with FormatEnglish.
#pragma once

namespace vextor {

// Socket errors.
inline constexpr char16_t RSStackError[] = u"Socket Error # %d\r\n%s";
inline constexpr char16_t RSStackEINTR[] = u"Interrupted system call.";
inline constexpr char16_t RSStackEBADF[] = u"Bad file number.";
inline constexpr char16_t RSStackEACCES[] = u"Access denied.";
inline constexpr char16_t RSStackEFAULT[] = u"Buffer fault.";
inline constexpr char16_t RSStackEINVAL[] = u"Invalid argument.";
inline constexpr char16_t RSStackEMFILE[] = u"Too many open files.";
inline constexpr char16_t RSStackEWOULDBLOCK[] = u"Operation would block.";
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
inline constexpr char16_t RSStackEAFNOSUPPORT[] = u"Address family not supported by protocol family.";
inline constexpr char16_t RSStackEADDRINUSE[] = u"Address already in use.";
inline constexpr char16_t RSStackEADDRNOTAVAIL[] = u"Cannot assign requested address.";
inline constexpr char16_t RSStackENETDOWN[] = u"Network is down.";
inline constexpr char16_t RSStackENETUNREACH[] = u"Network is unreachable.";
inline constexpr char16_t RSStackENETRESET[] = u"Net dropped connection or reset.";
inline constexpr char16_t RSStackECONNABORTED[] = u"Software caused connection abort.";
inline constexpr char16_t RSStackECONNRESET[] = u"Connection reset by peer.";
inline constexpr char16_t RSStackENOBUFS[] = u"No buffer space available.";
inline constexpr char16_t RSStackEISCONN[] = u"Socket is already connected.";
inline constexpr char16_t RSStackENOTCONN[] = u"Socket is not connected.";
inline constexpr char16_t RSStackESHUTDOWN[] = u"Cannot send or receive after socket is closed.";
inline constexpr char16_t RSStackETOOMANYREFS[] = u"Too many references, cannot splice.";
inline constexpr char16_t RSStackETIMEDOUT[] = u"Connection timed out.";
inline constexpr char16_t RSStackECONNREFUSED[] = u"Connection refused.";
inline constexpr char16_t RSStackELOOP[] = u"Too many levels of symbolic links.";
inline constexpr char16_t RSStackENAMETOOLONG[] = u"File name too long.";
inline constexpr char16_t RSStackEHOSTDOWN[] = u"Host is down.";
inline constexpr char16_t RSStackEHOSTUNREACH[] = u"No route to host.";
inline constexpr char16_t RSStackENOTEMPTY[] = u"Directory not empty";
inline constexpr char16_t RSStackHOST_NOT_FOUND[] = u"Host not found.";

// Platform socket binding.
inline constexpr char16_t RSWinsockLoadError[] = u"Error on loading Winsock2 library (%s)";
inline constexpr char16_t RSWinsockCallError[] = u"Error on call to Winsock2 library function %s";

// Connection, socket stack, buffers, HTTP.
inline constexpr char16_t RSConnectionClosedGracefully[] = u"Connection Closed Gracefully.";
inline constexpr char16_t RSReadTimeout[] = u"Read timed out.";
inline constexpr char16_t RSConnectTimeout[] = u"Connect timed out.";
inline constexpr char16_t RSNotConnected[] = u"Not Connected";
inline constexpr char16_t RSStatusDisconnected[] = u"Disconnected.";
inline constexpr char16_t RSAlreadyConnected[] = u"Already connected.";
inline constexpr char16_t RSIOHandlerPropInvalid[] = u"IOHandler value is not valid";
inline constexpr char16_t RSUnknownProtocol[] = u"Unknown Protocol";
inline constexpr char16_t RSHTTPMethodRequiresVersion[] = u"Request method requires HTTP version 1.1";
inline constexpr char16_t RSHTTPChunkStarted[] = u"Chunk Started";
inline constexpr char16_t RSHTTPTooManyHeaderLines[] = u"Too many header lines in response (%d > %d).";
inline constexpr char16_t RSHTTPChunkSizeTooLarge[] = u"Chunk size does not fit in 64 bits.";
inline constexpr char16_t RSReadLnMaxLineLengthExceeded[] = u"Max line length exceeded.";
inline constexpr char16_t RSReadLnWaitMaxAttemptsExceeded[] = u"Max line read attempts exceeded.";
inline constexpr char16_t RSMaximumNumberOfCaptureLineExceeded[] = u"Maximum number of line allowed exceeded";
inline constexpr char16_t RSObjectTypeNotSupported[] = u"Object type not supported.";
inline constexpr char16_t RSNoDataToRead[] = u"No data to read.";
inline constexpr char16_t RSFileNotFound[] = u"File \"%s\" not found";
inline constexpr char16_t RSRequiresLargeStream[] = u"Set LargeStream to True to send streams greater than 2GB";
inline constexpr char16_t RSDataTooLarge[] = u"Data is too large for stream";
inline constexpr char16_t RSNotEnoughDataInBuffer[] = u"Not enough data in buffer. (%d/%d)";
inline constexpr char16_t RSTooMuchDataInBuffer[] = u"Too much data in buffer.";
inline constexpr char16_t RSIPVersionUnsupported[] = u"The requested IPVersion / Address family is not supported.";
inline constexpr char16_t RSIPv6Unavailable[] = u"IPv6 unavailable";
inline constexpr char16_t RSInvalidServiceName[] = u"%s is not a valid service.";
inline constexpr char16_t RSSetSizeExceeded[] = u"Set Size Exceeded.";
inline constexpr char16_t RSPackageSizeTooBig[] = u"Package Size Too Big.";
inline constexpr char16_t RSNotAllBytesSent[] = u"Not all bytes sent.";
inline constexpr char16_t RSCouldNotBindSocket[] = u"Could not bind socket. Address and port are already in use.";
inline constexpr char16_t RSCannotBindRange[] = u"Can not bind in port range (%d - %d)";
inline constexpr char16_t RSInvalidPortRange[] = u"Invalid Port Range (%d - %d)";
inline constexpr char16_t RSCannotSetIPVersionWhenConnected[] = u"Cannot change IPVersion when connected";
inline constexpr char16_t RSInvalidIPv6Address[] = u"%s is not a valid IPv6 address";
inline constexpr char16_t RSURINoProto[] = u"Protocol field is empty";
inline constexpr char16_t RSURINoHost[] = u"Host field is empty";
inline constexpr char16_t RSFailedTimeZoneInfo[] = u"Failed attempting to retrieve time zone information.";
inline constexpr char16_t RSInterceptCircularLink[] = u"%s: Circular links are not allowed";
inline constexpr char16_t RSStatusResolving[] = u"Resolving hostname %s.";
inline constexpr char16_t RSStatusConnecting[] = u"Connecting to %s.";
inline constexpr char16_t RSStatusConnected[] = u"Connected.";
inline constexpr char16_t RSStatusDisconnecting[] = u"Disconnecting.";
inline constexpr char16_t RSStatusText[] = u"%s";

// Plain EIdException texts of the text, buffer and connection utilities.
inline constexpr char16_t RSStackAlreadyCreated[] = u"Stack already created.";
inline constexpr char16_t RSStackClassUndefined[] = u"Stack Class is undefined.";
inline constexpr char16_t RSInvalidCharPos[] = u"Invalid ACharPos";
inline constexpr char16_t RSInvalidIndex[] = u"Invalid AIndex";
inline constexpr char16_t RSBufferMissingTerminator[] = u"Buffer terminator must be specified.";
inline constexpr char16_t RSBufferInvalidStartPos[] = u"Buffer start position is invalid.";
inline constexpr char16_t RSCapacityTooSmall[] = u"Capacity cannot be smaller than Size";
inline constexpr char16_t RSNoBytesInBuffer[] = u"No bytes in buffer.";
inline constexpr char16_t RSIndexOutOfBounds[] = u"Index out of bounds.";
inline constexpr char16_t RSCannotChangeConnectedIOHandler[] = u"Cannot change a connected IOHandler.";
inline constexpr char16_t RSInterceptIsDifferent[] = u"The IOHandler already has a different Intercept assigned";
inline constexpr char16_t RSIOHandlerTypeNotInstalled[] = u"No IOHandler of type %s is installed.";
inline constexpr char16_t RSOnlyOneAntiFreeze[] = u"Only one TIdAntiFreeze can exist per application.";
inline constexpr char16_t RSReplyInvalidCode[] = u"Reply Code is not valid: %s";
inline constexpr char16_t RSReplyCodeAlreadyExists[] = u"Reply Code already exists: %s";
inline constexpr char16_t RSMIMEExtensionEmpty[] = u"Extension is empty";
inline constexpr char16_t RSMIMEMIMETypeEmpty[] = u"Mimetype is empty";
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
inline constexpr char16_t RSOSSLLoadingKeyError[] = u"Could not load key, check password.";
inline constexpr char16_t RSOSSLSetCipherError[] = u"SetCipher failed.";
inline constexpr char16_t RSOSSLFDSetError[] = u"Error setting File Descriptor for SSL";
inline constexpr char16_t RSOSSLDataBindingError[] = u"Error binding data to SSL socket.";
inline constexpr char16_t RSOSSLConnectError[] = u"Error connecting with SSL.";
inline constexpr char16_t RSOSSLAcceptError[] = u"Error accepting connection with SSL.";
inline constexpr char16_t RSOSSLEOFViolation[] = u"EOF was observed that violates the protocol";
inline constexpr char16_t RSOSSLStatusString[] = u"SSL status: \"%s\"";
inline constexpr char16_t RSOSSLCipherInfo[] = u"Cipher: name = %s; description = %s; bits = %d; version = %s; ";
inline constexpr char16_t RSOSSLHandshakeStart[] = u"Handshake Start";
inline constexpr char16_t RSOSSLHandshakeDone[] = u"Handshake Done";
inline constexpr char16_t RSOSSLConnectLoop[] = u"Connect Loop";
inline constexpr char16_t RSOSSLConnectExit[] = u"Connect Exit";
inline constexpr char16_t RSOSSLConnectFailed[] = u"Connect Failed";
inline constexpr char16_t RSOSSLConnectErrorState[] = u"Connect Error";
inline constexpr char16_t RSOSSLAcceptLoop[] = u"Accept Loop";
inline constexpr char16_t RSOSSLAcceptExit[] = u"Accept Exit";
inline constexpr char16_t RSOSSLAcceptFailed[] = u"Accept Failed";
inline constexpr char16_t RSOSSLAcceptErrorState[] = u"Accept Error";
inline constexpr char16_t RSOSSLAlert[] = u"%s Alert";
inline constexpr char16_t RSOSSLReadAlert[] = u"%s Read Alert";
inline constexpr char16_t RSOSSLWriteAlert[] = u"%s Write Alert";
inline constexpr char16_t RSOSSLDigestInitEx[] = u"EVP_DigestInit_ex error";
inline constexpr char16_t RSOSSLDigestUpdate[] = u"EVP_DigestUpdate error";
inline constexpr char16_t RSOSSLDigestFinalEx[] = u"EVP_DigestFinal_ex error";

// Authentication.
inline constexpr char16_t RSHTTPHashAlgorithmNotSupported[] =
    u"Unsupported hash algorithm. This implementation supports only MD5 encoding.";
inline constexpr char16_t RSHTTPSSPIErrorMessage[] = u"SSPI %s returns error #%d(0x%x): %s";
inline constexpr char16_t RSHTTPSSPIInterfaceInitFailed[] = u"SSPI interface has failed to initialise properly";
inline constexpr char16_t RSHTTPSSPINoCredentialHandle[] = u"No credential handle acquired";
inline constexpr char16_t RSHTTPSSPICanNotChangeCredentials[] =
    u"Can not change credentials after handle aquired. Use Release first";
inline constexpr char16_t RSHTTPSSPIUnknwonCredentialUse[] = u"Unknown credentials use";
inline constexpr char16_t RSHTTPSSPIDoAuquireCredentialHandle[] = u"Do AcquireCredentialsHandle first";
inline constexpr char16_t RSHTTPSSPICompleteTokenNotSupported[] = u"CompleteAuthToken is not supported";
inline constexpr char16_t RSHTTPSSPINoPkgInfoSpecified[] = u"No PSecPkgInfo specified";

// Subsystems that are not built further: proxies, threads, form data.
inline constexpr char16_t RSSocksRequestFailed[] = u"Request rejected or failed.";
inline constexpr char16_t RSSocksRequestServerFailed[] = u"Request rejected because SOCKS server cannot connect.";
inline constexpr char16_t RSSocksRequestIdentFailed[] =
    u"Request rejected because the client program and identd report different user-ids.";
inline constexpr char16_t RSSocksUnknownError[] = u"Unknown socks error.";
inline constexpr char16_t RSSocksServerRespondError[] = u"Socks server did not respond.";
inline constexpr char16_t RSSocksAuthMethodError[] = u"Invalid socks authentication method.";
inline constexpr char16_t RSSocksAuthError[] = u"Authentication error to socks server.";
inline constexpr char16_t RSSocksServerGeneralError[] = u"General SOCKS server failure.";
inline constexpr char16_t RSSocksServerPermissionError[] = u"Connection not allowed by ruleset.";
inline constexpr char16_t RSSocksServerNetUnreachableError[] = u"Network unreachable.";
inline constexpr char16_t RSSocksServerHostUnreachableError[] = u"Host unreachable.";
inline constexpr char16_t RSSocksServerConnectionRefusedError[] = u"Connection refused.";
inline constexpr char16_t RSSocksServerTTLExpiredError[] = u"TTL expired.";
inline constexpr char16_t RSSocksServerCommandError[] = u"Command not supported.";
inline constexpr char16_t RSSocksServerAddressError[] = u"Address type not supported.";
inline constexpr char16_t RSSocksUDPNotSupported[] = u"UDP is not support in this SOCKS version.";
inline constexpr char16_t RSTransparentProxyCannotBind[] = u"Transparent proxy cannot bind.";
inline constexpr char16_t RSTransparentProxyCanNotSupportUDP[] = u"UDP Not supported by this proxy.";
inline constexpr char16_t RSThreadTerminateAndWaitFor[] =
    u"Cannot call TerminateAndWaitFor on FreeAndTerminate threads";
inline constexpr char16_t RSHeaderEncodeError[] = u"Could not encode header data using charset \"%s\"";
inline constexpr char16_t RSMFDInvalidObjectType[] =
    u"Unsupported object type. You can assign only one of the following types or their descendants: TStrings, TStream.";
inline constexpr char16_t RSUnsupportedOperation[] = u"Unsupported operation.";
inline constexpr char16_t RSMFDInvalidTransfer[] =
    u"Unsupported transfer type. You can assign only an empty string or one of the following types: 7bit, 8bit, "
    u"binary, quoted-printable, base64.";
inline constexpr char16_t RSFIPSAlgorithmNotAllowed[] = u"Algorithm %s not permitted in FIPS mode";
inline constexpr char16_t RSEndOfStream[] = u"End of stream: Class %s at %d";

}  // namespace vextor
