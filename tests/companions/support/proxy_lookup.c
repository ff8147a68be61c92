/* Asks the desktop's proxy resolver (GLib's default GProxyResolver) which proxy each address
 * given on the command line would use, and prints one line per address: the address and the
 * first proxy the resolver names ("direct://" for none). Exit 1 when a lookup fails. */
#include <gio/gio.h>
#include <stdio.h>

int main(int argc, char** argv) {
  GProxyResolver* resolver = g_proxy_resolver_get_default();
  for (int i = 1; i < argc; ++i) {
    GError* error = NULL;
    gchar** proxies = g_proxy_resolver_lookup(resolver, argv[i], NULL, &error);
    if (proxies == NULL) {
      fprintf(stderr, "proxy_lookup: %s: %s\n", argv[i], error->message);
      g_error_free(error);
      return 1;
    }
    printf("%s %s\n", argv[i], proxies[0] ? proxies[0] : "(none)");
    g_strfreev(proxies);
  }
  return 0;
}
