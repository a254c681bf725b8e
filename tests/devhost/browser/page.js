// Runs the page client through its paces against the service, from an origin other than the
// host's, and posts every step's outcome back to the server that served this page.
import { PellanClient, PellanError, RequestFormat, TransportMethod } from "./web/pellan-client.js";

const query = new URLSearchParams(location.search);
const api = query.get("api");
const receiver = query.get("receiver");
const serverKey = query.get("key");
const secret = query.get("secret");

const results = [];
function record(name, ok, detail = "") {
  results.push({ name, ok, detail: String(detail) });
  const item = document.createElement("li");
  item.textContent = `${ok ? "ok" : "FAILED"} ${name} ${detail}`;
  document.getElementById("results").append(item);
}

async function step(name, run) {
  try {
    const detail = await run();
    record(name, true, detail ?? "");
    return true;
  } catch (error) {
    record(name, false, error?.stack ?? error);
    return false;
  }
}

function expect(condition, what) {
  if (!condition) throw new Error(what);
}

// The command must fail with this code; returns the error.
async function expectError(promise, code) {
  try {
    await promise;
  } catch (error) {
    expect(error instanceof PellanError, `not a PellanError: ${error}`);
    expect(error.errorCode === code, `errorCode ${error.errorCode}, expected ${code}`);
    return error;
  }
  throw new Error(`succeeded, expected errorCode ${code}`);
}

async function run() {
  expect(location.origin !== new URL(api).origin, "the page must not share the host's origin");
  const pellan = new PellanClient({ baseUrl: api, keepaliveMs: 1000 });
  const value = "alpha value \u00e9\u4e2d";
  let data = 0;
  let sealed = "";
  let hidden = 0;

  if (!await step("token", async () => {
    const token = await pellan.connect();
    expect(token.split(".").length === 3, `token ${token}`);
  })) return;

  await step("keepalive", async () => {
    const reply = await pellan.keepalive();
    expect(reply.errorCode === 0, JSON.stringify(reply));
    // The timer's own keepalives run too; a second is enough for one of them.
    await new Promise((resolve) => setTimeout(resolve, 1500));
    pellan.stopKeepalive();
  });

  await step("createfromdata", async () => {
    ({ instanceID: data } = await pellan.createFromData({ data: value, tag: "browser" }));
    expect(Number.isInteger(data) && data > 0, `instanceID ${data}`);
  });

  await step("getdata", async () => {
    const { retData } = await pellan.getData(data);
    expect(retData === value, `retData ${retData}`);
  });

  await step("getsealeddata", async () => {
    ({ retData: sealed } = await pellan.getSealedData(data));
    expect(/^[A-Za-z0-9+/]+={0,2}$/.test(sealed) && sealed.length % 4 === 0, `sealed ${sealed}`);
  });

  await step("createfromsealeddata", async () => {
    const { instanceID } = await pellan.createFromSealedData(sealed);
    expect(instanceID !== data, "the import must be a new object");
    const { retData } = await pellan.getData(instanceID);
    expect(retData === value, `retData ${retData}`);
  });

  await step("storage write and read", async () => {
    await pellan.storageWrite({ id: "browser-item", instanceID: data });
    const { instanceID } = await pellan.storageRead({ id: "browser-item" });
    const { retData } = await pellan.getData(instanceID);
    expect(retData === value, `retData ${retData}`);
    await pellan.storageDelete({ id: "browser-item" });
    await expectError(pellan.storageRead({ id: "browser-item" }), 1);
  });

  await step("renewed token keeps the session", async () => {
    const before = pellan.token;
    await pellan.renew();
    expect(pellan.token !== before, "the token did not change");
    const { retData } = await pellan.getData(data);
    expect(retData === value, `retData ${retData}`);
  });

  await step("errors carry their code and name", async () => {
    const error = await expectError(pellan.getData(data + 77777), 9);
    expect(error.errorName === "InvalidHandle", error.errorName);
  });

  await step("protected value the page cannot read", async () => {
    ({ instanceID: hidden } = await pellan.createFromData({
      data: secret, tag: "hidden", noRead: true, webOwners: ["127.0.0.1"],
    }));
    const error = await expectError(pellan.getData(hidden), 13);
    expect(error.errorName === "NotPermittedByPolicy", error.errorName);
  });

  await step("sendrequest places the value", async () => {
    const { instanceID: transport } = await pellan.transportOpen({
      url: receiver, serverKey, method: TransportMethod.POST, timeout: 20000,
    });
    await pellan.transportSetHeaders(transport, { "Content-Type": "application/json" });
    const reply = await pellan.transportSendRequest({
      instanceID: transport,
      requestBody: { greeting: "hello", secret: "" },
      requestFormat: RequestFormat.Json,
      descriptors: [{ InstanceID: hidden, Path: "secret" }],
    });
    await pellan.transportDestroy(transport);
    expect(reply.responseHttpStatus === 200, `status ${reply.responseHttpStatus}`);
    expect(JSON.parse(reply.responseBody).received === true, reply.responseBody);
    expect(!JSON.stringify(reply).includes(secret), "the reply showed the value");
  });

  pellan.disconnect();
}

run()
  .catch((error) => record("run", false, error?.stack ?? error))
  .finally(() => fetch("/result", {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify(results),
  }));
