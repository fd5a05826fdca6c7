#!/usr/bin/python3
"""A simulated authentication agent on a unit's broker, with its user table in memory.

    agent.py --certs CERTDIR --ip 127.0.70.1 --broker-user NAME:PASSWORD
             [--user NAME:PASSWORD:ROLE ...] [--solo-startup-admin] [--record FILE]

Publishes the retained capabilities {"provider": "corvane-auth", "hasUsers": ...,
"isSoloStartupAdmin": ...} on "user/manage/capabilities", takes requests on
"user/manage/requests" and answers each on
"user/manage/{deviceUuid}/responses/{correlationId}" (QoS 1). Roles are numbers 0-5
(factory_admin ... default); requests may give them by name. Sessions last an hour;
"2fa code" 123456 is accepted for users with two-factor sign-in on; recovery codes are
handed out by generateOtrc; changes of one's own password or PIN check the current one
when it is sent; an import needs the passphrase of the last export.
Every request is appended to FILE as one JSON line when --record is given.

Commands on standard input (each answered with "ok"):
  delay SECONDS            answer every request this much later (9 passes the console's 8 s)
  no-reply on|off          take requests without answering
  duplicate on|off         answer every request twice
  non-json on|off          answer with a payload that is not JSON
  deep on|off              answer first with a member nested 200000 levels deep
  error METHOD CODE [MESSAGE]  answer METHOD with {"status": "error", "code", "message"}
  error-clear              no forced errors
  expire-sessions          forget every session (next calls get UNAUTHORIZED)
  add-user NAME PASSWORD ROLE
  two-factor NAME on|off
Prints "ready IP" once the capabilities are published.
"""
import argparse
import json
import secrets
import threading
import time

import peer_mqtt

ROLE_NAMES = ["factory_admin", "startup_admin", "admin", "technician", "limited", "default"]
SESSION_SECONDS = 3600
TWO_FACTOR_CODE = "123456"


def role_of(value):
    """A role as the console sends it (a name) or as a number 0-5."""
    if isinstance(value, str) and value in ROLE_NAMES:
        return ROLE_NAMES.index(value)
    return int(value)


class AuthError(Exception):
    def __init__(self, code, message):
        super().__init__(message)
        self.code = code
        self.message = message


class Agent:
    def __init__(self, users, solo_startup_admin):
        self.users = users  # name -> dict(password, role, pin, firstName, lastName, active, twoFactor)
        self.solo = solo_startup_admin
        self.sessions = {}  # token -> (user name, expiry)
        self.reset_sessions = set()  # tokens of soloStartupReset: a password change needs no current one
        self.device_tokens = {}  # token -> (user name, fingerprint)
        self.challenges = {}  # challenge token -> user name
        self.recovery_codes = {}  # user name -> set of codes
        self.export_passphrase = None  # of the last export; an import needs the same one
        self.lock = threading.Lock()

    def capabilities(self):
        return {"provider": "corvane-auth", "hasUsers": bool(self.users),
                "isSoloStartupAdmin": self.solo}

    def new_session(self, name, **extra):
        token = secrets.token_hex(32)
        self.sessions[token] = (name, time.time() + SESSION_SECONDS)
        user = self.users[name]
        reply = {"status": "ok", "sessionToken": token, "expiresInSec": SESSION_SECONDS,
                 "username": name, "roles": [ROLE_NAMES[user["role"]]],
                 "mustChangePassword": user.get("mustChange", False)}
        reply.update(extra)
        return reply

    def session_user(self, request):
        entry = self.sessions.get(request.get("sessionToken"))
        if entry is None or entry[1] < time.time():
            raise AuthError("UNAUTHORIZED", "Invalid or expired session")
        return entry[0]

    def find_user(self, name):
        if not isinstance(name, str) or name not in self.users:
            raise AuthError("NOT_FOUND", "User not found")
        return self.users[name]

    @staticmethod
    def public(name, user):
        record = {"id": name, "username": name, "role": user["role"],
                  "roles": [ROLE_NAMES[user["role"]]],
                  "firstName": user.get("firstName", ""), "lastName": user.get("lastName", ""),
                  "status": "active" if user.get("active", True) else "inactive",
                  "active": user.get("active", True), "twoFactorEnabled": user.get("twoFactor", False),
                  "hotpEnabled": user.get("twoFactor", False)}
        if not user.get("active", True):
            # A deactivated account is kept and says since when, as a unit reports it.
            record["softDeletedAt"] = user.get("deactivatedAt", "")
        return record

    def handle(self, request):
        method = request.get("methodName")
        payload = request.get("payload") or {}
        ok = {"status": "ok"}
        if method == "hasUsers":
            return {"status": "ok", "hasUsers": bool(self.users)}
        if method == "login":
            name, password = request.get("username"), request.get("password")
            user = self.users.get(name)
            if user is None or user["password"] != password or not user.get("active", True):
                raise AuthError("INVALID_CREDENTIALS", "Invalid username or password")
            if user.get("twoFactor"):
                challenge = secrets.token_hex(16)
                self.challenges[challenge] = name
                return {"status": "2fa_required", "challengeToken": challenge}
            return self.new_session(name)
        if method == "verify2fa":
            name = self.challenges.get(request.get("challengeToken"))
            if name is None:
                raise AuthError("INVALID_CHALLENGE", "Challenge expired")
            if payload.get("code") != TWO_FACTOR_CODE:
                raise AuthError("INVALID_CODE", "Invalid code")
            del self.challenges[request["challengeToken"]]
            return self.new_session(name)
        if method == "otrcLogin":
            code = payload.get("code")
            for name, codes in self.recovery_codes.items():
                if code in codes and (request.get("username") in (None, name)):
                    codes.discard(code)
                    return self.new_session(name, otrcBypassed=True)
            raise AuthError("INVALID_CODE", "Invalid recovery code")
        if method == "bootstrapUser":
            if self.users:
                raise AuthError("ALREADY_INITIALIZED", "The unit already has users")
            self.users[payload["username"]] = {
                "password": payload["password"], "role": 1, "pin": payload.get("pin"),
                "firstName": payload.get("firstName", ""), "lastName": payload.get("lastName", "")}
            return {"status": "ok", "username": payload["username"]}
        if method == "soloStartupReset":
            admins = [n for n, u in self.users.items() if u["role"] <= 1]
            if not admins:
                raise AuthError("NOT_FOUND", "No startup administrator")
            reply = self.new_session(admins[0])
            self.reset_sessions.add(reply["sessionToken"])
            return reply
        if method == "logout":
            self.sessions.pop(request.get("sessionToken"), None)
            return ok
        if method == "registerDevice":
            name = self.session_user(request)
            token = secrets.token_hex(32)
            self.device_tokens[token] = (name, payload.get("clientFingerprint"))
            return {"status": "ok", "deviceToken": token, "expiresAt": "2099-01-01T00:00:00Z"}
        if method == "authenticateDevice":
            entry = self.device_tokens.get(payload.get("deviceToken"))
            if entry is None or entry[1] != payload.get("clientFingerprint") or entry[0] not in self.users:
                raise AuthError("UNAUTHORIZED", "Unknown device")
            return self.new_session(entry[0])

        name = self.session_user(request)  # every other method acts under a session
        me = self.users[name]
        if method == "getUser":
            target = payload.get("id", name)
            return {"status": "ok", "user": self.public(target, self.find_user(target))}
        if method == "listUsers":
            return {"status": "ok", "users": [self.public(n, u) for n, u in sorted(self.users.items())]}
        if method == "changePassword":
            if "currentPassword" in payload:
                if payload["currentPassword"] != me["password"]:
                    raise AuthError("INVALID_CREDENTIALS", "Current password is wrong")
            elif not me.get("mustChange") and request.get("sessionToken") not in self.reset_sessions:
                raise AuthError("BAD_REQUEST", "Current password required")
            me["password"] = payload["newPassword"]
            me["mustChange"] = False
            return ok
        if method == "changePin":
            if "currentPassword" not in payload and "currentPin" not in payload:
                raise AuthError("BAD_REQUEST", "Current password or PIN required")
            if "currentPassword" in payload and payload["currentPassword"] != me["password"]:
                raise AuthError("INVALID_CREDENTIALS", "Current password is wrong")
            if "currentPin" in payload and payload["currentPin"] != me.get("pin"):
                raise AuthError("INVALID_CREDENTIALS", "Current PIN is wrong")
            me["pin"] = payload["newPin"]
            return ok
        if method == "enable2fa":
            return {"status": "ok", "secret": "JBSWY3DPEHPK3PXP",
                    "otpauthUrl": f"otpauth://totp/corvane:{name}?secret=JBSWY3DPEHPK3PXP"}
        if method == "confirm2fa":
            if payload.get("code") != TWO_FACTOR_CODE:
                raise AuthError("INVALID_CODE", "Invalid code")
            me["twoFactor"] = True
            return ok
        if method in ("disable2fa", "decline2fa"):
            me["twoFactor"] = False
            return ok
        if method == "resync2fa":
            return ok
        if method == "adminReset2fa":
            self.find_user(payload.get("targetUser"))["twoFactor"] = False
            return ok
        if method == "createUser":
            if payload.get("username") in self.users:
                raise AuthError("CONFLICT", "User already exists")
            self.users[payload["username"]] = {
                "password": payload.get("temporaryPassword", ""), "role": role_of(payload.get("role", 5)),
                "firstName": payload.get("firstName", ""), "lastName": payload.get("lastName", ""),
                "mustChange": True}
            return ok
        if method == "updateUser":
            user = self.find_user(payload.get("username"))
            for field in ("role", "password", "pin", "firstName", "lastName"):
                if field in payload:
                    user[field] = role_of(payload[field]) if field == "role" else payload[field]
            if "newUsername" in payload:
                self.users[payload["newUsername"]] = self.users.pop(payload["username"])
            return ok
        if method == "deleteUser":
            account = self.find_user(payload.get("user"))
            account["active"] = False
            account["deactivatedAt"] = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime())
            return ok
        if method == "reactivateUser":
            self.find_user(payload.get("user"))["active"] = True
            return ok
        if method == "hardDeleteUser":
            self.find_user(payload.get("user"))
            del self.users[payload["user"]]
            return ok
        if method == "exportUsers":
            self.export_passphrase = payload.get("passphrase")
            return {"status": "ok", "envelope": {"version": 1, "users": sorted(self.users)},
                    "count": len(self.users)}
        if method == "importUsers":
            envelope = payload.get("envelope")
            if payload.get("passphrase") != self.export_passphrase or not isinstance(envelope, dict):
                raise AuthError("BAD_REQUEST", "The passphrase does not open the envelope")
            return {"status": "ok", "imported": len(envelope.get("users", [])), "updated": 0,
                    "skipped": 0, "errors": []}
        if method == "generateOtrc":
            codes = {secrets.token_hex(4) for _ in range(10)}
            self.recovery_codes[name] = codes
            return {"status": "ok", "codes": sorted(codes)}
        if method == "remainingOtrc":
            return {"status": "ok", "remaining": len(self.recovery_codes.get(name, ()))}
        if method == "adminSetTemporaryPassword":
            user = self.find_user(payload.get("targetUser"))
            user["password"] = payload.get("temporaryPassword", "")
            user["mustChange"] = True
            return ok
        raise AuthError("UNKNOWN_METHOD", f"Unknown method {method}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--certs", required=True)
    parser.add_argument("--ip", required=True)
    parser.add_argument("--port", type=int, default=8883)
    parser.add_argument("--broker-user", required=True)
    parser.add_argument("--user", action="append", default=[])
    parser.add_argument("--solo-startup-admin", action="store_true")
    parser.add_argument("--record", default=None)
    args = parser.parse_args()
    peer_mqtt.loopback_only(args.ip, "agent.py")

    users = {}
    for text in args.user:
        name, password, role = text.rsplit(":", 2)
        users[name] = {"password": password, "role": int(role)}
    agent = Agent(users, args.solo_startup_admin)
    knobs = {"delay": 0.0, "no_reply": False, "duplicate": False, "non_json": False, "errors": {},
             "deep": False}
    client_box = {}

    def publish_capabilities():
        return client_box["c"].publish("user/manage/capabilities", json.dumps(agent.capabilities()),
                                       qos=1, retain=True)

    def answer(request, topic):
        try:
            with agent.lock:
                forced = knobs["errors"].get(request.get("methodName"))
                if forced:
                    raise AuthError(*forced)
                reply = agent.handle(request)
        except AuthError as e:
            reply = {"status": "error", "code": e.code, "message": e.message}
        except (KeyError, TypeError, ValueError) as e:
            reply = {"status": "error", "code": "BAD_REQUEST", "message": f"Bad request: {e}"}
        reply["correlationId"] = request.get("correlationId")
        body = "not json {" if knobs["non_json"] else json.dumps(reply)
        if knobs["delay"]:
            time.sleep(knobs["delay"])
        # The new capabilities are on the broker before the caller hears the reply.
        if request.get("methodName") in ("bootstrapUser", "createUser", "hardDeleteUser"):
            publish_capabilities().wait_for_publish(5)
        bodies = [body] * (2 if knobs["duplicate"] else 1)
        if knobs["deep"]:
            # First the same reply with one member nested far deeper than any real one.
            bodies.insert(0, body[:-1] + ', "deep": ' + "[" * 200000 + "]" * 200000 + "}")
        for each in bodies:
            client_box["c"].publish(topic, each, qos=1)

    def on_message(_client, _userdata, msg):
        if msg.topic != "user/manage/requests":
            return
        try:
            request = json.loads(msg.payload)
        except ValueError:
            return
        if args.record:
            with open(args.record, "a") as f:
                f.write(json.dumps(request, sort_keys=True) + "\n")
        if knobs["no_reply"] or not isinstance(request, dict):
            return
        topic = f"user/manage/{request.get('deviceUuid')}/responses/{request.get('correlationId')}"
        threading.Thread(target=answer, args=(request, topic), daemon=True).start()

    user, password = args.broker_user.split(":", 1)
    client_box["c"] = peer_mqtt.connect(args.certs, args.ip, args.port, f"auth-agent-{args.ip}", user,
                                        password, on_message, [("user/manage/requests", 1)])
    client_box["c"].publish("user/manage/capabilities", json.dumps(agent.capabilities()), qos=1,
                            retain=True).wait_for_publish(5)
    stop = threading.Event()
    peer_mqtt.install_stop_handlers(stop)
    print("ready", args.ip, flush=True)

    for line in peer_mqtt.commands_until(stop):
        words = line.split()
        try:
            cmd = words[0]
            if cmd == "delay":
                knobs["delay"] = float(words[1])
            elif cmd in ("no-reply", "duplicate", "non-json", "deep"):
                knobs[cmd.replace("-", "_")] = words[1] == "on"
            elif cmd == "error":
                knobs["errors"][words[1]] = (words[2], " ".join(words[3:]))
            elif cmd == "error-clear":
                knobs["errors"].clear()
            elif cmd == "expire-sessions":
                with agent.lock:
                    agent.sessions.clear()
            elif cmd == "add-user":
                with agent.lock:
                    agent.users[words[1]] = {"password": words[2], "role": int(words[3])}
                publish_capabilities()
            elif cmd == "two-factor":
                with agent.lock:
                    agent.find_user(words[1])["twoFactor"] = words[2] == "on"
            else:
                print("unknown command", cmd, flush=True)
                continue
        except (IndexError, ValueError, AuthError) as e:
            print("bad command", line, e, flush=True)
            continue
        print("ok", flush=True)
    client_box["c"].loop_stop()
    client_box["c"].disconnect()


if __name__ == "__main__":
    main()
