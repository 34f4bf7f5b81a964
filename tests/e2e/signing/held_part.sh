# Sourced by signing_test.sh after its window part: the CSP stand-in's own password window counts for
# the asking site as the service's windows do. A page signs with the container in sessions of its own
# and the user closes each password window (answer 325); after the third in a row the site's next
# signing is refused at once with the held-back error (393) and no password window shows, for another
# name and port of the site too.
sign_in_new_session() {  # sign_in_new_session ORIGIN: the answer of /key/sign
  local header="Origin: $1" sid store alias
  sid=$(body "$(call -H "$header" -d '{"params":{}}' "$url/v1/session/open")" | jq -r '.result // empty')
  store=$(body "$(call -H "$header" -d "{\"params\":{\"type\":2},\"sessionId\":\"$sid\"}" "$url/v1/keystores/list")" \
    | jq -c '.result[0].id // empty')
  call -H "$header" -d "{\"params\":{\"type\":2,\"id\":$store},\"sessionId\":\"$sid\"}" \
    "$url/v1/keystores/current/set" >/dev/null
  alias=$(body "$(call -H "$header" -d "{\"params\":{},\"sessionId\":\"$sid\"}" "$url/v1/keys/list")" \
    | jq -c '.result[0].keyAlias // empty')
  call -H "$header" -d "{\"params\":{\"keyAlias\":$alias},\"sessionId\":\"$sid\"}" "$url/v1/keys/current/set" >/dev/null
  body "$(call -H "$header" \
    -d "{\"params\":{\"dataForSign\":\"5061796d656e74\",\"attached\":true,\"signedAttributes\":{}},\"sessionId\":\"$sid\"}" \
    "$url/v1/key/sign")"
}
echo cancel >"$window_action"
: >"$window_titles"
codes=""
for attempt in 1 2 3; do
  codes+="$(sign_in_new_session https://pay.held-csp.example | jq -r '.error.code // "signed"') "
done
[ "$codes" = "325 325 325 " ] && [ "$(wc -l <"$window_titles")" = 3 ]
check "three password windows the user closes cancel their signings" $? "($codes; $(wc -l <"$window_titles") windows)"
answer=$(sign_in_new_session https://www.held-csp.example:8443)
[ "$(jq -r '.error.code' <<<"$answer")" = 393 ] && [[ $(jq -r '.error.data' <<<"$answer") =~ ^[0-9]+$ ]]
check "the site's next signing is refused as held back" $? "$answer"
[ "$(wc -l <"$window_titles")" = 3 ]; check "... without a password window" $? "$(wc -l <"$window_titles") windows"
