# Sourced by the headless tests. A port picked inside the kernel's ephemeral range can be held by
# some client socket of a test running alongside, and the server then cannot bind it, so pick
# below that range and skip ports someone already listens on.
listening() { (exec 3<>/dev/tcp/127.0.0.1/"$1") 2>/dev/null; }

free_port() {
  local low=32768
  read -r low _ < /proc/sys/net/ipv4/ip_local_port_range 2>/dev/null || true
  local floor=$((low > 12000 ? low - 10000 : 2000)) p
  for _ in $(seq 50); do
    p=$((floor + RANDOM % (low - floor)))
    listening "$p" || { echo "$p"; return; }
  done
  echo "$p"
}
