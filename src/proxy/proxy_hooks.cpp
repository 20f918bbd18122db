#include "proxy/proxy_hooks.h"

namespace sievo {

ProxyHooks gProxyHooks;

} // namespace sievo
