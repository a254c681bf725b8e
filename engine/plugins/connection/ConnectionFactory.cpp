#include "engine/plugins/connection/ConnectionFactory.h"

#include <new>

#include "engine/plugins/connection/linux/HttpConnectionLinux.h"

namespace pellan {

ConnectionProvider* ConnectionFactory::CreateConnection() {
    // Connections destroy themselves (Release, or the end of an aborted send), hence new.
    return new (std::nothrow) HttpConnectionLinux();
}

}  // namespace pellan
