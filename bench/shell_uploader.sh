#!/usr/bin/env bash
# What a user would write in a shell: base64 piped into curl, one curl per file, in parallel.
#   shell_uploader.sh URL TOKEN CURL_OPTIONS FILE...
url=$1 token=$2 options=$3
shift 3
for file in "$@"; do
  base64 -w0 "$file" | curl -s -o /dev/null $options -H "Authorization: LinkToken $token" \
    --data-urlencode "lumvo@-" --data-urlencode "filename=${file##*/}" \
    --data-urlencode origin=cli/0.5.0 -d album= -d expire=0 -d title= "$url" &
done
wait
