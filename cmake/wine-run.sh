#!/usr/bin/env bash
# Runs a Windows program under Wine, quietly and without the Mono and Gecko prompts.
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
exec wine "$@"
