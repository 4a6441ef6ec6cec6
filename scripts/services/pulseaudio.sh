# Sourced by scripts/with-services: a PulseAudio daemon without a desktop (works as root), reachable only
# through an anonymous unix socket in the service folder. Devices:
#   spk      null sink, 48 kHz stereo: the default output, what the other side of a call says
#   spk2     null sink, 48 kHz stereo: a second output (a headset)
#   micfeed  null sink, 48 kHz mono: play into it to speak into the microphone
#   mic      the default microphone, remapped from micfeed's monitor
# One parec reads each monitor, so that a new record stream gets its first packet in milliseconds.
pulse_dir="$QM_SERVICE_DIR/pulse"
mkdir -p "$pulse_dir/runtime"
chmod 700 "$pulse_dir/runtime"
cat >"$pulse_dir/default.pa" <<PA
load-module module-native-protocol-unix auth-anonymous=1 socket=$pulse_dir/native
load-module module-null-sink sink_name=spk rate=48000 channels=2 sink_properties=device.description=Speakers
load-module module-null-sink sink_name=spk2 rate=48000 channels=2 sink_properties=device.description=Headset
load-module module-null-sink sink_name=micfeed rate=48000 channels=1 sink_properties=device.description=MicFeed
load-module module-remap-source source_name=mic master=micfeed.monitor source_properties=device.description=Microphone
set-default-sink spk
set-default-source mic
PA
export XDG_RUNTIME_DIR="$pulse_dir/runtime"
export PULSE_SERVER="unix:$pulse_dir/native"
# Kept off any session bus: a daemon that finds one claims the server's bus name, and the private daemons some
# tests start for themselves would then refuse to start.
env -u DBUS_SESSION_BUS_ADDRESS pulseaudio -n -F "$pulse_dir/default.pa" --daemonize=yes --exit-idle-time=-1 --log-target=file:"$pulse_dir/daemon.log"
on_exit "stop_pid \$(cat '$XDG_RUNTIME_DIR/pulse/pid')"
for _ in $(seq 200); do
    pactl info >/dev/null 2>&1 && break
    sleep 0.1
done
for monitor in spk.monitor spk2.monitor micfeed.monitor; do
    parec -d "$monitor" >/dev/null 2>&1 &
    on_exit "kill $!"
done
