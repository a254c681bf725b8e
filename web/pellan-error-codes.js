// The service's error codes by name, as web replies report them in "errorCode".
// Mirrors the code table of engine/frame/EngineStatus.h; a test keeps the two in step.
export const errorCodes = Object.freeze({
  StorageIoFailed: 1,
  OutOfMemory: 2,
  InvalidStorageId: 3,
  UnsupportedOwnerCount: 4,
  AccessDenied: 5,
  UnsupportedPolicy: 6,
  SizeOutOfRange: 7,
  InvalidSealedData: 8,
  InvalidHandle: 9,
  UnsupportedStorageType: 10,
  StorageIdMismatch: 11,
  NotPermittedByPolicy: 13,
  InvalidWebOwners: 14,
  ConnectFailed: 16,
  Timeout: 17,
  TransferFailed: 18,
  InvalidDescriptor: 19,
  InvalidDescriptorPath: 20,
  InvalidTimeout: 22,
  InvalidRequestFormat: 24,
  InvalidRequestBody: 26,
  InvalidResponseBody: 27,
  InvalidUrl: 29,
  InvalidMethod: 30,
  InvalidServerKey: 32,
  TlsFailed: 33,
  StringTooLong: 34,
  WrongSessionState: 35,
  Aborted: 36,
  GeneralFailure: 1000,
  NotImplemented: 1003,
  NullArgument: 1006,
  BufferTooSmall: 1007,
  CopyFailed: 1008,
  CryptoFailed: 1009,
  InvalidTokenData: 1010,
  TokenKindMismatch: 1011,
});

const names = new Map(Object.entries(errorCodes).map(([name, code]) => [code, name]));

// The code's name, or "Unknown" for a number the service does not use.
export function errorName(code) {
  return names.get(code) ?? "Unknown";
}
