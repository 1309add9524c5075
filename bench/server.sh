# shellcheck shell=bash disable=SC2154  # $root and $work come from the sourcing script
# Sourced by bench/run and bench/scaling: the local nginx they post to, and the curl configs
# that post pre-encoded bodies to it. Needs $root (the checkout) and $work (a fresh folder).

free_port() { /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# What --server tuned adds to nginx's defaults: every body kept in memory, no connection ended
# after its 1,000th request, and 512 HTTP/2 streams at once instead of 128.
tuned_server='client_body_buffer_size 512m; keepalive_requests 100000; http2_max_concurrent_streams 512;'

# Starts nginx on free ports of 127.0.0.1 with a certificate of its own authority
# ($work/ca.pem); sets http_port and https_port. Request bodies beyond nginx's memory buffer go
# to $1 (default $work/body). nginx runs at its defaults unless $server is "tuned".
start_server() {  # [body-folder]
  http_port=$(free_port) https_port=$(free_port) backend_port=$(free_port)
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=bench test CA" \
    -keyout "$work/ca.key" -out "$work/ca.pem" 2>/dev/null
  openssl req -newkey rsa:2048 -nodes -subj "/CN=127.0.0.1" -keyout "$work/server.key" \
    -out "$work/server.csr" 2>/dev/null
  printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\n' > "$work/san.ext"
  openssl x509 -req -in "$work/server.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" \
    -CAcreateserial -days 2 -extfile "$work/san.ext" -out "$work/server.pem" 2>/dev/null
  local body=${1:-$work/body}
  mkdir -p "$body" "$work"/{proxy,fastcgi,uwsgi,scgi}
  # Started as root, nginx runs its workers as another user, which must reach the folder it
  # keeps large bodies in (nginx hands that folder to it) through the work folder.
  chmod 711 "$work"
  local tuning=""
  [ "${server:-defaults}" = tuned ] && tuning=$tuned_server
  sed -e "s|@DIR@|$work|g" -e "s|@TUNING@|$tuning|g" -e "s|@BODY_DIR@|$body|g" -e "s|@HTTP_PORT@|$http_port|g" \
    -e "s|@HTTPS_PORT@|$https_port|g" -e "s|@BACKEND_PORT@|$backend_port|g" \
    "$root/bench/nginx.conf.in" > "$work/nginx.conf"
  # In the foreground under a time limit, so that the server stops by itself even if the script
  # is killed before its clean-up runs.
  timeout 4h nginx -p "$work" -c "$work/nginx.conf" -e "$work/error.log" -g 'daemon off;' &
  for _ in $(seq 50); do curl -s -o /dev/null "http://127.0.0.1:$http_port/" && break; sleep 0.1; done
  curl -s -o /dev/null "http://127.0.0.1:$http_port/" || { echo "bench: nginx did not start" >&2; cat "$work/error.log" >&2; exit 1; }
}

stop_server() {
  [ -f "$work/nginx.pid" ] && kill "$(cat "$work/nginx.pid")" 2>/dev/null || true
}

server_url() {  # h1|h2: the upload address and curl's option for the protocol
  if [ "$1" = h1 ]; then
    echo "http://127.0.0.1:$http_port/api/upload http1.1"
  else
    echo "https://127.0.0.1:$https_port/api/upload http2"
  fi
}

# One curl config posting every FORM given, in one `curl --parallel` run. "stream" sends each
# pre-encoded body from its file as it goes (upload-file, with the method set back to POST);
# "memory" uses data-binary, which reads every whole body into memory before sending.
curl_config() {  # url version-option stream|memory token FORM...
  local url=$1 version=$2 mode=$3 token=$4 first=1
  shift 4
  for form in "$@"; do
    [ $first = 1 ] || printf 'next\n'  # a "next" after the last file would start an empty one
    first=0
    if [ "$mode" = stream ]; then
      printf 'url = "%s"\nupload-file = "%s"\nrequest = "POST"\n' "$url" "$form"
    else
      printf 'url = "%s"\ndata-binary = "@%s"\n' "$url" "$form"
    fi
    printf 'output = "/dev/null"\nheader = "Content-Type: application/x-www-form-urlencoded"\n'
    printf 'header = "Authorization: LinkToken %s"\nheader = "Expect:"\n' "$token"
    printf 'cacert = "%s"\n%s\n' "$work/ca.pem" "$version"
  done
}

