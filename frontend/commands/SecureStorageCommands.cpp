// The "securestorage" module: protected values kept in files under ids that belong to the
// caller's session.

#include <optional>
#include <string>

#include "engine/Engine.h"
#include "engine/frame/TextConversion.h"
#include "frontend/CommandHandlers.h"
#include "frontend/JsonHelpers.h"
#include "frontend/commands/CommandSteps.h"

namespace pellan {
namespace {

// The page's "id" behind the caller's session identifier, so that no page can name another
// session's items. An empty "id" stays empty for the storage provider to refuse; a text that
// cannot be converted is handed on as empty too.
std::u16string StorageId(const CommandContext& context, const std::string& id) {
    if (id.empty()) {
        return {};
    }
    std::optional<std::u16string> wide = Utf8ToUtf16(context.session + id);
    return wide ? std::move(*wide) : std::u16string();
}

EngineStatus Read(CommandContext& context) {
    const std::uint32_t storageType = GetLow32(context.request, "storageType");
    const EngineHandle extraKey = GetHandle(context.request, "extraKey");
    const std::u16string id = StorageId(context, JsonGetString(context.request, "id"));
    if (!context.OwnsExtraKey(extraKey)) {
        return status::InvalidHandle;
    }
    EngineHandle handle = 0;
    const EngineStatus status = SecureStorageRead(id.c_str(), storageType, extraKey, &handle);
    return ReplyCreated(context, RegistryAction::AddSecureData, status, handle);
}

EngineStatus Write(CommandContext& context) {
    const std::string name = JsonGetString(context.request, "id");
    const std::uint32_t storageType = GetLow32(context.request, "storageType");
    const EngineHandle handle = GetHandle(context.request, "instanceID");
    const std::u16string id = StorageId(context, name);
    if (!context.OwnsSecureData(handle)) {
        return status::InvalidHandle;
    }
    return SecureStorageWrite(id.c_str(), storageType, handle);
}

EngineStatus Delete(CommandContext& context) {
    const std::string name = JsonGetString(context.request, "id");
    const std::uint32_t storageType = GetLow32(context.request, "storageType");
    const std::u16string id = StorageId(context, name);
    return SecureStorageDelete(id.c_str(), storageType);
}

}  // namespace

void HandleSecureStorageRead(CommandExchange& exchange) noexcept {
    RunCommand(exchange, Read);
}
void HandleSecureStorageWrite(CommandExchange& exchange) noexcept {
    RunCommand(exchange, Write);
}
void HandleSecureStorageDelete(CommandExchange& exchange) noexcept {
    RunCommand(exchange, Delete);
}

}  // namespace pellan
