// A page's way to the Pellan service through the host on this machine.
//
//   import { PellanClient } from "./pellan-client.js";
//   const pellan = new PellanClient({ baseUrl: "http://127.0.0.1:8731" });
//   await pellan.connect();                       // access token, keepalive timer running
//   const { instanceID } = await pellan.createFromData({ data: "secret", webOwners: ["example.org"] });
//
// Every command method resolves to the service's reply object and rejects with a PellanError
// when the reply's "errorCode" is not 0 or the request did not get through.
import { errorName } from "./pellan-error-codes.js";

export const DEFAULT_BASE_URL = "http://127.0.0.1:8731";

// The service ends a session after one to two minutes without a request.
export const DEFAULT_KEEPALIVE_MS = 30_000;

const AUTHORIZATION_PATH = "/auth/quolm/security";
const COMMAND_PATH = "/quolm/security";
const TOKEN_HEADER = "x-jwstoken";
const TOKEN_LIFETIME_S = 3600;

// The service's code for a failure it gives no detail on; also used here when the reply says
// nothing at all.
const GENERAL_FAILURE = 1000;

export const RequestFormat = Object.freeze({ Raw: 0, Json: 1 });
export const TransportMethod = Object.freeze({
  GET: 0, POST: 1, PUT: 2, DELETE: 3, HEAD: 4, OPTIONS: 5,
});

export class PellanError extends Error {
  constructor(errorCode, { command = "", httpStatus = 0, reply = null, cause } = {}) {
    const name = errorName(errorCode);
    const where = command ? `${command}: ` : "";
    super(`${where}${name} (errorCode ${errorCode}${httpStatus ? `, HTTP ${httpStatus}` : ""})`,
          cause ? { cause } : undefined);
    this.name = "PellanError";
    this.errorCode = errorCode;
    this.errorName = name;
    this.command = command;
    this.httpStatus = httpStatus;
    this.reply = reply;
  }
}

export class PellanClient {
  #baseUrl;
  #keepaliveMs;
  #fetch;
  #token = "";
  #keepaliveTimer = null;

  constructor({ baseUrl = DEFAULT_BASE_URL, keepaliveMs = DEFAULT_KEEPALIVE_MS,
                fetch = globalThis.fetch.bind(globalThis) } = {}) {
    this.#baseUrl = baseUrl.replace(/\/+$/, "");
    this.#keepaliveMs = keepaliveMs;
    this.#fetch = fetch;
  }

  get token() { return this.#token; }
  get connected() { return this.#token !== ""; }

  // Obtains a token for a new session and starts the keepalive timer.
  async connect() {
    await this.#authorize(undefined);
    this.startKeepalive();
    return this.#token;
  }

  // A new token for the same session: the service continues the session of the token handed in
  // as "old-rat", so every handle stays valid.
  async renew() {
    if (!this.connected) {
      throw new PellanError(GENERAL_FAILURE, { command: "renew" });
    }
    await this.#authorize(this.#token);
    return this.#token;
  }

  // Forgets the token and stops the timer; the service ends the session once it sits idle.
  disconnect() {
    this.stopKeepalive();
    this.#token = "";
  }

  startKeepalive() {
    this.stopKeepalive();
    if (this.#keepaliveMs > 0) {
      // A failed keepalive is seen again by the next command; nothing to report here.
      this.#keepaliveTimer = setInterval(() => this.keepalive().catch(() => {}), this.#keepaliveMs);
    }
  }

  stopKeepalive() {
    if (this.#keepaliveTimer !== null) {
      clearInterval(this.#keepaliveTimer);
      this.#keepaliveTimer = null;
    }
  }

  // Sends one command and returns its reply object. Module and command as the service names them.
  async command(module, command, members = {}) {
    if (!this.connected) {
      throw new PellanError(GENERAL_FAILURE, { command });
    }
    const reply = await this.#post(`${COMMAND_PATH}/${module}/${command}`, members, command,
                                   { [TOKEN_HEADER]: this.#token });
    return reply;
  }

  // --- control
  keepalive() { return this.command("control", "keepalive"); }

  // --- securedata
  createFromData({ data, tag = "", extraKey = 0, noStore = false, noRead = false,
                   webOwners = [], owners = [0], creator = 0, appAccessControl = 0,
                   deviceLocality = 0, sensitivityLevel = 0 }) {
    return this.command("securedata", "createfromdata", {
      data, tag, extraKey, appAccessControl, deviceLocality, sensitivityLevel, noStore, noRead,
      creator, webOwnersJSON: JSON.stringify(webOwners), owners,
    });
  }
  createFromSealedData(sealedData, extraKey = 0) {
    return this.command("securedata", "createfromsealeddata", { sealedData, extraKey });
  }
  changeExtraKey(instanceID, extraKey) {
    return this.command("securedata", "changeextrakey", { instanceID, extraKey });
  }
  getData(instanceID) { return this.command("securedata", "getdata", { instanceID }); }
  getSealedData(instanceID) { return this.command("securedata", "getsealeddata", { instanceID }); }
  getTag(instanceID) { return this.command("securedata", "gettag", { instanceID }); }
  getPolicy(instanceID) { return this.command("securedata", "getpolicy", { instanceID }); }
  getOwners(instanceID) { return this.command("securedata", "getowners", { instanceID }); }
  getCreator(instanceID) { return this.command("securedata", "getcreator", { instanceID }); }
  getWebOwners(instanceID) { return this.command("securedata", "getwebowners", { instanceID }); }
  destroyData(instanceID) { return this.command("securedata", "destroy", { instanceID }); }

  // --- securestorage
  storageRead({ id, extraKey = 0, storageType = 0 }) {
    return this.command("securestorage", "read", { storageType, extraKey, id });
  }
  storageWrite({ id, instanceID, storageType = 0 }) {
    return this.command("securestorage", "write", { id, storageType, instanceID });
  }
  storageDelete({ id, storageType = 0 }) {
    return this.command("securestorage", "delete", { id, storageType });
  }

  // --- securetransport
  transportOpen({ url, serverKey = "", method = TransportMethod.POST, timeout = 30_000 }) {
    return this.command("securetransport", "open", { url, serverKey, method, timeout });
  }
  transportSetUrl(instanceID, url, serverKey = "") {
    return this.command("securetransport", "seturl", { instanceID, url, serverKey });
  }
  transportSetMethod(instanceID, method) {
    return this.command("securetransport", "setmethod", { instanceID, method });
  }
  // headers: an object of string members, or null to clear them.
  transportSetHeaders(instanceID, headers) {
    return this.command("securetransport", "setheaders",
                        { instanceID, headers: headers ? JSON.stringify(headers) : "" });
  }
  // descriptors: [{ InstanceID, Path, Type?, Format?, Location? }, ...]; each places a protected
  // value into the request inside the service, out of the page's sight.
  transportSendRequest({ instanceID, requestBody = "", requestFormat = RequestFormat.Json,
                         descriptors = [] }) {
    return this.command("securetransport", "sendrequest", {
      instanceID,
      requestBody: typeof requestBody === "string" ? requestBody : JSON.stringify(requestBody),
      requestFormat,
      secureDataDescriptors: descriptors.length ? JSON.stringify(descriptors) : "",
    });
  }
  transportAbort(instanceID) { return this.command("securetransport", "abort", { instanceID }); }
  transportDestroy(instanceID) {
    return this.command("securetransport", "destroy", { instanceID });
  }

  async #authorize(oldToken) {
    const now = Math.floor(Date.now() / 1000);
    const claims = { iat: now, explp: now + TOKEN_LIFETIME_S };
    if (oldToken) {
      claims["old-rat"] = oldToken;
    }
    const reply = await this.#post(AUTHORIZATION_PATH, claims, "authorize", {});
    const parts = [reply.accessTokenHeader, reply.accessToken, reply.accessTokenSignature];
    if (parts.some((part) => typeof part !== "string" || part === "")) {
      throw new PellanError(GENERAL_FAILURE, { command: "authorize", reply });
    }
    this.#token = parts.join(".");
  }

  // "text/plain" keeps the request simple for CORS: the only header that needs the browser's
  // preflight is the token, which the service's preflight reply allows. "application/json"
  // would need a preflight the service does not allow.
  async #post(path, members, command, headers) {
    let response;
    try {
      response = await this.#fetch(this.#baseUrl + path, {
        method: "POST",
        mode: "cors",
        credentials: "omit",
        cache: "no-store",
        headers: { "Content-Type": "text/plain;charset=UTF-8", ...headers },
        body: JSON.stringify(members),
      });
    } catch (cause) {
      throw new PellanError(GENERAL_FAILURE, { command, cause });
    }
    const text = await response.text();
    let reply = null;
    try {
      reply = text ? JSON.parse(text) : null;
    } catch {
      reply = null;
    }
    const errorCode = reply && Number.isInteger(reply.errorCode) ? reply.errorCode : GENERAL_FAILURE;
    if (!response.ok || reply === null || errorCode !== 0) {
      throw new PellanError(errorCode, { command, httpStatus: response.status, reply });
    }
    return reply;
  }
}
