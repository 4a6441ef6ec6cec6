# Sourced by scripts/with-services: a private session bus with an unlocked Secret Service (the keyring
# daemon's secrets component) whose keyrings live in a scratch folder, for the credential-store tests.
# Exports DBUS_SESSION_BUS_ADDRESS; both daemons are stopped on exit.
secret_service_dir="$QM_SERVICE_DIR/secret-service"
mkdir -p "$secret_service_dir/data" "$secret_service_dir/runtime"
chmod 700 "$secret_service_dir/runtime"

secret_service_bus=$(dbus-daemon --session --fork --nosyslog --print-address=1 --print-pid=1)
on_exit "kill $(sed -n 2p <<<"$secret_service_bus")"
DBUS_SESSION_BUS_ADDRESS=$(sed -n 1p <<<"$secret_service_bus")
export DBUS_SESSION_BUS_ADDRESS

# --unlock reads the new login keyring's password from stdin and makes it the unlocked default collection.
printf 'quillmoor-tests' |
    XDG_DATA_HOME="$secret_service_dir/data" XDG_RUNTIME_DIR="$secret_service_dir/runtime" \
        gnome-keyring-daemon --foreground --unlock --components=secrets \
        >"$secret_service_dir/keyring.log" 2>&1 &
on_exit "kill $!"

secret_service_ready=false
for _ in $(seq 200); do
    if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'; then
        secret_service_ready=true
        break
    fi
    sleep 0.05
done
if [[ $secret_service_ready != true ]]; then
    echo "secret-service: the keyring daemon did not come up" >&2
    cat "$secret_service_dir/keyring.log" >&2
    exit 1
fi
unset secret_service_bus secret_service_ready
