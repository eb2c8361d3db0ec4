#!/usr/bin/env bash
# Installs the build into fresh folders and checks what lands where: the plain install (app,
# server, systemd unit, nginx example, no helper on PATH) and the release bundle's tree. The
# unit must stay at an exposure of at most 2.0 by `systemd-analyze security`, and the nginx
# example must pass `nginx -t` with a certificate in place.
#   install-tree.sh BUILD_DIR
set -euo pipefail
build=$1
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

prefix=$root/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
for file in bin/vantix-bar bin/vantix-server; do
    [ -x "$prefix/$file" ] || fail "$file is not installed"
done
for file in share/applications/vantix-bar.desktop lib/vantix/vantix-settings.so \
    lib/systemd/system/vantix-server.service \
    share/doc/vantix-server/README.md share/doc/vantix-server/nginx-vantix-server.conf; do
    [ -f "$prefix/$file" ] || fail "$file is not installed"
done
[ "$(ls "$prefix/bin")" = "$(printf 'vantix-bar\nvantix-server')" ] ||
    fail "bin/ holds more than the two programs: $(ls "$prefix/bin" | tr '\n' ' ')"
[ -z "$(find "$prefix" -name vantix-exchange)" ] || fail "the bundle's helper was installed"

unit=$prefix/lib/systemd/system/vantix-server.service
grep -q "^ExecStart=$prefix/bin/vantix-server " "$unit" || fail "the unit does not start $prefix/bin/vantix-server"
! grep -q '@[A-Z]*@' "$unit" || fail "the unit has unfilled placeholders"
exposure=$(systemd-analyze security --offline=yes "$unit" 2>/dev/null |
    sed -n 's/.*Overall exposure level for vantix-server.service: \([0-9.]*\).*/\1/p')
[ -n "$exposure" ] || fail "systemd-analyze gave no exposure for the unit"
awk -v e="$exposure" 'BEGIN { exit !(e <= 2.0) }' || fail "the unit's exposure is $exposure, above 2.0"
echo "systemd-analyze security: exposure $exposure"

# The nginx example, with a certificate where it expects one, in a minimal main configuration.
tls=$root/tls
mkdir -p "$tls" "$root/nginx"
openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=vantix.example.com \
    -keyout "$tls/privkey.pem" -out "$tls/fullchain.pem" 2>/dev/null
sed "s|/etc/letsencrypt/live/vantix.example.com|$tls|" \
    "$prefix/share/doc/vantix-server/nginx-vantix-server.conf" >"$root/nginx/site.conf"
cat >"$root/nginx/nginx.conf" <<CONF
error_log $root/nginx/error.log;
pid $root/nginx/nginx.pid;
events {}
http {
    access_log off;
    client_body_temp_path $root/nginx/body;
    proxy_temp_path $root/nginx/proxy;
    fastcgi_temp_path $root/nginx/fastcgi;
    uwsgi_temp_path $root/nginx/uwsgi;
    scgi_temp_path $root/nginx/scgi;
    include $root/nginx/site.conf;
}
CONF
nginx=$(command -v nginx || echo /usr/sbin/nginx)
"$nginx" -t -q -p "$root/nginx" -c "$root/nginx/nginx.conf" -g "error_log $root/nginx/error.log;" 2>"$root/nginx/test.log" ||
    fail "nginx refuses the example: $(cat "$root/nginx/test.log")"

# The release bundle's tree: the program, its settings module and its helper under libexec,
# nothing else.
bundle=$root/tree/VANTIX.app
cmake --install "$build" --component bundle --prefix "$bundle" >/dev/null
listing=$(cd "$bundle" && find . -type f | sort | tr '\n' ' ')
[ "$listing" = "./bin/vantix-bar ./lib/vantix/vantix-settings.so ./libexec/vantix/vantix-exchange " ] ||
    fail "the bundle tree holds: $listing"
echo "install trees as expected"
