#!/usr/bin/env bash
# Sourced by run-tests.sh: starts a throwaway PostgreSQL cluster on loopback and exports
# ZUL_TEST_PG_* for the store tests (zul_pg_stop ends it; it also runs at exit). Without PostgreSQL those tests report themselves skipped.
pg_bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1 || true)
if [ -n "$pg_bin" ] && [ -x "$pg_bin/initdb" ]; then
  pg_dir=$(mktemp -d /tmp/zul-pg.XXXXXX)
  chmod 755 "$pg_dir"
  pg_user=postgres
  id "$pg_user" >/dev/null 2>&1 || pg_user=$(id -un)
  chown "$pg_user" "$pg_dir"
  as_pg() { if [ "$(id -un)" = "$pg_user" ]; then "$@"; else su "$pg_user" -s /bin/sh -c "$(printf '%q ' "$@")"; fi; }
  pg_port=$((20000 + RANDOM % 12000))  # below the ephemeral range
  if as_pg "$pg_bin/initdb" -D "$pg_dir/data" -A trust -U zul >/dev/null &&
     as_pg "$pg_bin/pg_ctl" -D "$pg_dir/data" -l "$pg_dir/log" -w \
       -o "-k $pg_dir -p $pg_port -c listen_addresses=127.0.0.1 -c max_connections=300" start >/dev/null &&
     as_pg "$pg_bin/createdb" -h 127.0.0.1 -p "$pg_port" -U zul zul_test; then
    export ZUL_TEST_PG_HOST=127.0.0.1 ZUL_TEST_PG_PORT=$pg_port ZUL_TEST_PG_USER=zul ZUL_TEST_PG_NAME=zul_test
    zul_pg_stop() { as_pg "$pg_bin/pg_ctl" -D "$pg_dir/data" -m immediate stop >/dev/null 2>&1; rm -rf "$pg_dir"; }
    trap zul_pg_stop EXIT
  else
    echo "PostgreSQL test cluster did not start; PostgreSQL cases will be skipped" >&2
  fi
fi
