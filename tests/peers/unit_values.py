"""The values a simulated unit measures, as functions of time: what it publishes live and
what its trend server has logged, so that a graph of the past meets the live value.
Temperatures are in Fahrenheit and humidities in percent, as units report them."""
import math
import zlib

DAY = 86400.0

# topic: (mean, daily swing, wobble, decimals); the swing peaks in the afternoon.
PROFILES = {
    "sts/i/space/temp": (72.0, 1.5, 0.4, 1),
    "sts/i/sa/temp": (55.0, 2.0, 0.8, 1),
    "sts/i/ra/temp": (74.0, 1.5, 0.4, 1),
    "sts/i/oa/temp": (78.0, 12.0, 1.0, 1),
    "sts/i/ma/temp": (76.0, 4.0, 0.6, 1),
    "sts/i/space/humidity": (45.0, 4.0, 1.0, 1),
    "sts/i/sa/humidity": (88.0, 3.0, 1.5, 1),
    "sts/i/ra/humidity": (47.0, 4.0, 1.0, 1),
    "sts/i/oa/humidity": (55.0, 15.0, 2.0, 1),
    "sts/i/space/co2": (620.0, 150.0, 30.0, 0),
    "sts/i/space/dewpoint": (50.0, 3.0, 0.5, 1),
    "sts/i/space/wetbulb": (60.0, 3.0, 0.5, 1),
    "sts/i/sa/dewpoint": (50.0, 2.0, 0.5, 1),
    "sts/i/supplyFans/groupSpeed": (65.0, 15.0, 3.0, 1),
    "sts/i/staticPressure": (1.2, 0.1, 0.05, 2),
    "sts/i/buildingPressure": (0.05, 0.02, 0.01, 2),
    # What the unit works to: steady.
    "sts/i/currentControlSetpoint/heating": (70.0, 0.0, 0.0, 0),
    "sts/i/currentControlSetpoint/cooling": (74.0, 0.0, 0.0, 0),
    "sp/i/supplyAirTempSP": (55.0, 0.0, 0.0, 0),
}
# Each refrigeration circuit (A and B, condenser fan banks 1 and 2).
for _n, _c in enumerate("AB", start=1):
    PROFILES.update({
        f"sts/i/circuit{_c}/d/saturTemp": (105.0, 8.0, 1.5, 1),
        f"sts/i/circuit{_c}/s/saturTemp": (45.0, 3.0, 0.8, 1),
        f"sts/i/circuit{_c}/compressor{_c}1/actualSpeedPercent": (70.0, 15.0, 4.0, 1),
        f"sts/i/condenser{_n}Fans/groupSpeed": (60.0, 20.0, 4.0, 1),
    })


def profile(topic):
    """The topic's profile; a topic not listed is a temperature when its name says so."""
    if topic in PROFILES:
        return PROFILES[topic]
    if "temp" in topic.lower():
        return (70.0, 3.0, 0.5, 1)
    if "humidity" in topic.lower():
        return (45.0, 4.0, 1.0, 1)
    return (50.0, 10.0, 2.0, 1)


def value_at(topic, t, unit_seed=0, live=True):
    """The topic's value at `t` (seconds since the epoch) on unit `unit_seed`; `live`
    adds the jitter of a sensor read a few times a second, which a log of a value a
    minute does not show."""
    mean, swing, wobble, decimals = profile(topic)
    phase = (zlib.crc32(topic.encode()) ^ unit_seed) % 1000 / 1000.0
    # Each unit runs a little warmer or cooler than the next.
    mean += swing * ((unit_seed % 21) - 10) / 40.0
    # Coldest near dawn, warmest mid-afternoon (UTC), plus a slower and a faster wobble.
    daily = math.sin(2 * math.pi * ((t % DAY) / DAY - 0.375))
    slow = math.sin(2 * math.pi * (t / 10800.0 + phase))
    fast = math.sin(2 * math.pi * (t / 13.0 + 3 * phase)) if live else 0.0
    value = mean + swing * daily + wobble * (0.5 * slow + 0.5 * fast)
    return round(value, decimals)
