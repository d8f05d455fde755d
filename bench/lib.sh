# Shared by the benchmark scripts: the timing helpers, and for those that run inside the end-to-end
# harness (after e2e_enter_namespaces), bench_begin.

now_ms() { echo $(($(date +%s%N) / 1000000)); }
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
port_open() { (: <"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# bench_begin BUILD_DIR root|user: the identity, the loopback mirror, config.toml and the installed
# fennox of the harness; sets `data` to fennox's data folder.
bench_begin() {
  e2e_begin "$2" "$1"
  data=$XDG_DATA_HOME/fennox
}
