import { PellanClient, RequestFormat, TransportMethod } from "./pellan-client.js";

const pellan = new PellanClient({ baseUrl: location.origin });
const $ = (id) => document.getElementById(id);

function log(text, failed = false) {
  const item = document.createElement("li");
  item.textContent = text;
  item.className = failed ? "error" : "";
  $("log").prepend(item);
}

// Runs one action, logging its outcome; the buttons stay usable whatever happens.
function action(id, run) {
  $(id).addEventListener("click", async () => {
    try {
      const message = await run();
      if (message) log(message);
    } catch (error) {
      log(error.errorName ? `${error.message}` : `${id}: ${error}`, true);
    }
  });
}

function selected() {
  const handle = Number($("handles").value);
  if (!handle) throw new Error("protect, import or load a value first");
  return handle;
}

function addHandle(handle, label) {
  const option = new Option(`${handle} (${label})`, String(handle), true, true);
  $("handles").add(option);
}

action("connect", async () => {
  await pellan.connect();
  $("session-status").textContent = "connected";
  document.querySelectorAll("button:disabled").forEach((button) => { button.disabled = false; });
  $("connect").disabled = true;
  return "connected: access token obtained, keepalive running";
});

action("renew", async () => {
  await pellan.renew();
  return "token renewed; the session and its handles carry on";
});

action("protect", async () => {
  const webOwners = $("owners").value.split(",").map((host) => host.trim()).filter(Boolean);
  const { instanceID } = await pellan.createFromData({
    data: $("value").value, tag: $("tag").value, webOwners,
    noRead: $("no-read").checked, noStore: $("no-store").checked,
  });
  addHandle(instanceID, $("tag").value || "value");
  return `protected as handle ${instanceID}`;
});

action("read", async () => {
  const { retData } = await pellan.getData(selected());
  return `value: ${retData}`;
});

action("policy", async () => {
  const handle = selected();
  const [{ policy }, { retWebOwners }] =
    await Promise.all([pellan.getPolicy(handle), pellan.getWebOwners(handle)]);
  return `policy: ${JSON.stringify(policy)}, may go to: ${retWebOwners}`;
});

action("export", async () => {
  const { retData } = await pellan.getSealedData(selected());
  $("sealed").value = retData;
  return `sealed form exported (${retData.length} characters)`;
});

action("import", async () => {
  const { instanceID } = await pellan.createFromSealedData($("sealed").value.trim());
  addHandle(instanceID, "imported");
  return `imported as handle ${instanceID}`;
});

action("destroy", async () => {
  const handle = selected();
  await pellan.destroyData(handle);
  $("handles").remove($("handles").selectedIndex);
  return `handle ${handle} destroyed`;
});

action("store", async () => {
  await pellan.storageWrite({ id: $("item").value, instanceID: selected() });
  return `stored as "${$("item").value}"`;
});

action("load", async () => {
  const { instanceID } = await pellan.storageRead({ id: $("item").value });
  addHandle(instanceID, `loaded ${$("item").value}`);
  return `loaded "${$("item").value}" as handle ${instanceID}`;
});

action("forget", async () => {
  await pellan.storageDelete({ id: $("item").value });
  return `item "${$("item").value}" deleted`;
});

action("send", async () => {
  const handle = selected();
  const { instanceID: transport } = await pellan.transportOpen({
    url: $("url").value, serverKey: $("server-key").value.trim(),
    method: TransportMethod.POST, timeout: 30_000,
  });
  try {
    await pellan.transportSetHeaders(transport, { "Content-Type": "application/json" });
    const reply = await pellan.transportSendRequest({
      instanceID: transport,
      requestBody: $("template").value,
      requestFormat: RequestFormat.Json,
      descriptors: [{ InstanceID: handle, Path: $("path").value, Format: $("format").value }],
    });
    return `server answered ${reply.responseHttpStatus}: ${reply.responseBody}`;
  } finally {
    await pellan.transportDestroy(transport).catch(() => {});
  }
});
