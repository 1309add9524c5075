#!/usr/bin/env bash
# What a user would write in a shell: the form built by a pipeline (base64, its three
# characters that need it escaped by sed) and posted by curl, one pipeline per file, all in
# parallel. curl reads each body from the pipe before sending it; its own --data-urlencode
# would do the escaping but refuses values beyond a few megabytes.
#   shell_uploader.sh URL TOKEN CURL_OPTIONS FILE...
# The benchmark's file names need no escaping.
url=$1 token=$2 options=$3
shift 3
for file in "$@"; do
  {
    printf 'album=&expire=0&filename=%s&lumvo=' "${file##*/}"
    base64 "$file" | sed -e 's/+/%2B/g' -e 's|/|%2F|g' -e 's/=/%3D/g' | tr -d '\n'
    printf '&origin=cli%%2F0.5.0&title='
  } | curl -s -o /dev/null $options -H "Authorization: LinkToken $token" -H "Expect:" \
    -H "Content-Type: application/x-www-form-urlencoded" --data-binary @- "$url" &
done
wait
