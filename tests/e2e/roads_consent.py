#!/usr/bin/env python3
"""Roads of the privacy consent at start-up, against a loopback crash-report ingest."""

import json
import os
import stat

import harness
from harness import check, road

DATA_DIR = os.path.join(".local", "share", "com.zelquist.quorbixnet")


def _data_dir(session):
    path = os.path.join(session.home, DATA_DIR)
    os.makedirs(path, exist_ok=True)
    return path


def _store_primary_grant(session):
    with open(os.path.join(_data_dir(session), "preferences.json"), "w") as f:
        json.dump({"privacy_consent_record_v1": json.dumps({"granted": True, "updatedAtMs": 100})}, f)


def _grant_that_cannot_be_confirmed(session):
    # The grant is on record in the preferences file; the second copy is a FIFO, which no reader
    # may block on and which confirms nothing.
    _store_primary_grant(session)
    os.mkfifo(os.path.join(_data_dir(session), "privacy_consent_fallback.json"), 0o600)


def _confirmed_grant(session):
    _store_primary_grant(session)
    with open(os.path.join(_data_dir(session), "privacy_consent_fallback.json"), "w") as f:
        json.dump({"privacy_consent_granted": True, "privacy_consent_updated_at_ms": 100}, f)


def _received(session):
    return [line for line in session.sentry_lines() if not line.startswith("dsn ")]


@road(sentry=True, prepare_home=_grant_that_cannot_be_confirmed)
def unconfirmed_grant_behind_a_fifo_starts_and_reports_nothing(session):
    # start_app already waited for the first frame: the FIFO did not stall start-up.
    app = session.automation
    app.wait("current", "Login", singleton="Navigator")
    fifo = os.path.join(_data_dir(session), "privacy_consent_fallback.json")
    check.assertTrue(stat.S_ISFIFO(os.lstat(fifo).st_mode), "the FIFO was replaced or set aside")
    # Everything the application would report in its whole life, up to a clean exit.
    check.assertEqual(session.quit_app(), 0)
    with open(session.app_log, errors="replace") as f:
        log = f.read()
    check.assertIn("[SentryService] Sentry marked as initialized", log)
    check.assertEqual(_received(session), [])


@road(sentry=True, prepare_home=_confirmed_grant)
def confirmed_grant_reports_reach_the_ingest(session):
    # The counterpart of the road above: with the grant confirmed by both stores the same start-up
    # reaches the same ingest.
    session.automation.wait("current", "Login", singleton="Navigator")
    check.assertEqual(session.quit_app(), 0)
    received = _received(session)
    check.assertTrue(any(line.startswith("log ") and "Sentry logging enabled" in line for line in received),
                     received)


if __name__ == "__main__":
    raise SystemExit(harness.main())
