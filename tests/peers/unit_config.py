"""What a simulated unit holds as its configuration and reports as its state: a plausible
rooftop unit with one power-comm, air-handler, cooling and heating board (and the layout
of their input and output points, optionally with a KX-5RN board), two refrigeration
circuits sharing a bank of two condenser fans, each with its compressor's operating
envelope, gas heat, A2L sensors, space, return, outdoor, supply and CO2 sensors and a
fixed network address.

Every value is the text the unit publishes (retained) on its topic. Temperatures are in
Fahrenheit, as units store them; times in seconds where the unit stores seconds. A page
that needs more of the unit adds its topics to the table of its area below (or passes
them with `extra`), so the unit stays one place to read.
"""
import json


def _boards(serials):
    pc, ah, cb, hb = serials
    values = {
        "cfg/i/gc/boardCount/powerComm": "1",
        "cfg/i/gc/boardCount/airHandler": "1",
        "cfg/i/gc/boardCount/cooling": "1",
        "cfg/i/gc/boardCount/heating": "1",
        "cfg/i/gc/boardCount/heatWheel": "0",
        "cfg/i/gc/boardCount/preheat": "0",
        "cfg/i/gc/boardCount/outsideAir": "0",
        "cfg/i/gc/boards/powerComm/1/uuid": pc,
        "cfg/i/gc/boards/powerComm/2/uuid": "none",
        "cfg/i/gc/boards/airHandler/1/uuid": ah,
        "cfg/i/gc/boards/cooling/1/uuid": cb,
        "cfg/i/gc/boards/heating/1/uuid": hb,
        "cfg/i/gc/boards/heating/2/uuid": "none",
        "cfg/i/gc/boards/heatWheel/1/uuid": "none",
        "cfg/i/gc/boards/preheat/1/uuid": "none",
        "cfg/i/gc/boards/outsideAir/1/uuid": "none",
        # Power-comm: one Sporlan port with an indoor and an outdoor EXV, the alerts on.
        "cfg/i/gc/boards/powerComm/1/BIN/1/selection": "PBOAlert",
        "cfg/i/gc/boards/powerComm/1/BIN/2/selection": "24VPowerAlert",
        "cfg/i/gc/boards/powerComm/1/BIN/3/selection": "none",
        "cfg/i/gc/boards/powerComm/1/EXVComm/1/selection": "sporlan",
        "cfg/i/gc/boards/powerComm/1/EXVComm/1/sporlan/type": "sporlan",
        "cfg/i/gc/boards/powerComm/1/EXVComm/1/sporlan/exv1/location": "inside",
        "cfg/i/gc/boards/powerComm/1/EXVComm/1/sporlan/exv2/location": "outside",
        # Air handler: supply, exhaust and two condenser fan drives, the A2L sensors, a
        # smoke detector and the water flow switch of circuit A's condenser.
        "cfg/i/gc/boards/airHandler/1/VFD/1/selection": "supplyFan",
        "cfg/i/gc/boards/airHandler/1/VFD/2/selection": "exhaustFan",
        "cfg/i/gc/boards/airHandler/1/VFD/3/selection": "condenserFan",
        "cfg/i/gc/boards/airHandler/1/VFD/4/selection": "condenserFan",
        "cfg/i/gc/boards/airHandler/1/A2L/1/selection": "cabinet",
        "cfg/i/gc/boards/airHandler/1/A2L/2/selection": "airstream",
        "cfg/i/gc/boards/airHandler/1/A2L/3/selection": "none",
        "cfg/i/gc/boards/airHandler/1/BIN/1/selection": "smokeDetector",
        "cfg/i/gc/boards/airHandler/1/BIN/2/selection": "proofOfH2O",
        "cfg/i/gc/boards/airHandler/1/MOUT/1/selection": "alarmActive",
        "cfg/i/gc/boards/airHandler/1/MOUT/2/selection": "crankCaseHeater",
        # Cooling: two compressor ports (circuits A and B) and a condenser fan drive.
        "cfg/i/gc/boards/cooling/1/VFD/1/selection": "compressor",
        "cfg/i/gc/boards/cooling/1/VFD/2/selection": "compressor",
        "cfg/i/gc/boards/cooling/1/VFD/3/selection": "condenserFan",
        "cfg/i/gc/boards/cooling/1/A2L/1/selection": "none",
        "cfg/i/gc/boards/heating/1/ModGasValve/1/selection": "modGasValve",
        "Corvane/boardList": json.dumps([
            {"type": "powerComm", "sn": pc},
            {"type": "airHandler", "sn": ah},
            {"type": "cooling", "sn": cb},
            {"type": "cooling", "sn": cb.replace("-0", "-9")},
            {"type": "heating", "sn": hb},
        ]),
    }
    for port in (1, 2):
        # Each compressor port's drive: a communicating drive of a permanent-magnet motor.
        drive = f"cfg/i/gc/boards/cooling/1/VFD/{port}/"
        values.update({
            drive + "vfdPortType": "commFan",
            drive + "overloadInput": f"overload{port}",
            drive + "motorData/isPMM": "true",
            drive + "motorData/motorVoltage": "460",
            drive + "checkIOFault": "true",
        })
        base = f"cfg/i/gc/boards/cooling/1/VFD/{port}/compressor1Data/"
        values.update({
            base + "tonnage": "10",
            base + "voltage": "460",
            base + "model": "ZPK7-100",
            base + "make": "copeland",
            base + "type": "scroll",
            base + "driveType": "fixed",
        })
    for n in range(1, 7):
        values[f"cfg/i/gc/boards/airHandler/1/VFD/{n}/motorData/motorVoltage"] = "460"
    return values


# A scroll compressor's operating envelope (°F, evaporating against condensing): the whole
# envelope at 1800-7000 rpm, and the smaller zones where it may run slower or faster.
ENVELOPE = json.dumps([{
    "name": "ZPK7-100",
    "envelope": [[-20, 70], [-20, 115], [10, 140], [30, 150], [55, 150], [55, 85], [45, 70]],
    "envelopeRegions": {
        "SpeedZone1": [[-20, 70], [-20, 115], [10, 140], [30, 150], [55, 150], [55, 85], [45, 70]],
        "SpeedZone2": [[-10, 75], [-10, 100], [50, 100], [50, 80], [40, 75]],
        "SpeedZone3": [[25, 110], [25, 145], [55, 145], [55, 110]],
    },
    "speedLimits": {
        "SpeedZone1": {"min": 1800, "max": 7000},
        "SpeedZone2": {"min": 2600, "max": 7000},
        "SpeedZone3": {"min": 3600, "max": 6000},
    },
}])
CONDENSER_FANS = json.dumps(["airHandler/1/VFD/3", "airHandler/1/VFD/4"])


def _cooling():
    return {
        # Condenser 1 serves both circuits.
        "cfg/i/systemConfig": json.dumps({"unitConfig": {"refrigerationSystem": {
            "condensers": {"condenser1": {"circuits": ["A", "B"]}}}}}),
        "cfg/i/gc/refrigConfig/circuitA/compressorLocation": "cooling/1/RFG/1",
        "cfg/i/gc/refrigConfig/circuitB/compressorLocation": "cooling/1/RFG/2",
        # The condenser's one bank of fans, which both circuits share.
        "ui/config/condFanBank/1/selectionArray": CONDENSER_FANS,
        "cfg/i/gc/refrigConfig/circuitA/condenserFans": CONDENSER_FANS,
        "cfg/i/gc/refrigConfig/circuitB/condenserFans": CONDENSER_FANS,
        "cfg/i/gc/refrigConfig/circuitA/proofOfWater": "airHandler/1/BIN/2",
        "cfg/i/circuitA/envelope": ENVELOPE,
        "cfg/i/circuitB/envelope": ENVELOPE,
        "cfg/i/refrig/staging/StageUpDelay": "300",
        "cfg/i/refrig/staging/FixedStageUpDelay": "300",
        "cfg/i/refrig/staging/StagingWindow": "5",
        "cfg/i/gc/refrigConfig/minRunTimeMinutes": "3",
        "cfg/i/manager/cooling/stageUpWindow": "2",
        "cfg/i/manager/cooling/stageDownWindow": "2",
        "cfg/i/manager/cooling/minRunTimeMinutes": "3",
        "cfg/i/manager/cooling/minOffTimeMinutes": "5",
        "cfg/i/defrostAdaptiveMode": "false",
        "cfg/i/coilSatTempSP": "45",
        "sts/i/config/compressorList": json.dumps([
            {"model": "ZPK7-100", "make": "copeland", "tonnage": 10, "type": "scroll",
             "supportedVoltages": [208, 230, 460], "featureString": "none", "driveType": "fixed"},
            {"model": "ZPV096", "make": "copeland", "tonnage": 10, "type": "scroll",
             "supportedVoltages": [460, 575], "featureString": "VS", "driveType": "variable"},
        ]),
        "sts/i/config/reheatValveList": json.dumps([{"MFR": "Sporlan", "MFRPN": "CDS-9"}]),
    }


def _heating():
    return {
        "cfg/i/gc/heatConfig/heatType": "gas",
        "cfg/i/gc/heatConfig/isHeatpump": "false",
        "cfg/i/gc/heatConfig/preheatConfig/heatType": "none",
        "cfg/i/heatSuite/splitFace/stagingType": "Alternate",
        "cfg/i/heatSuite/heat/stageUpTimer": "300",
        "cfg/i/heatSuite/heat/stageDownTimer": "180",
        # Minutes, as the heating table reads them.
        "cfg/i/gc/heatConfig/minRunTime": "3",
        "cfg/i/gc/heatConfig/minOffTime": "5",
    }


def _control():
    # The setpoints a space-controlled single-zone VAV unit works to (°F).
    return {
        "cfg/i/displayInCelsius": "false",
        "cfg/i/mainSequence": "SpaceControlDemandSZVAV",
        "cfg/i/spaceControl/useReturnOverSpaceTemp": "false",
        "cfg/i/spaceControl/mode": "standard",
        "cfg/i/spaceControl/season": "auto",
        "cfg/i/spaceControl/summerSP": "74",
        "cfg/i/spaceControl/winterSP": "70",
        "cfg/i/unoccTempControlEnable": "true",
        "sp/i/occCoolSpaceTempSP": "74",
        "sp/i/occHeatSpaceTempSP": "70",
        "sp/i/unoccCoolSpaceTempSP": "82",
        "sp/i/unoccHeatSpaceTempSP": "62",
        "sp/i/spaceTempSP": "72",
        "sp/i/supplyAirTempSP": "55",
        "sp/i/saTempHeatSP": "95",
        "sp/i/neutralSATSP": "65",
        "sp/i/rhCoolSPLo": "55",
        "sp/i/iaq": "1000",
        "sp/i/ductStaticPressureSP": "1.25",
        "sp/i/buildingPressureSP": "0.05",
        "sp/i/superheat/cool": "10",
        "sp/i/superheat/heat": "8",
        "cfg/i/manager/supplyFan/controlMode": "SZVAV",
        "cfg/i/manager/returnFan/controlMode": "Off",
        "cfg/i/manager/exhaustFan/controlMode": "ModBuildingPressure",
        "cfg/i/manager/economizerControl": "none",
        "cfg/i/manager/satReset/source": "none",
        "cfg/i/manager/oaDamper/useCFM": "false",
        "cfg/i/pressureRelief": "ExhaustFanBuildingPressure",
        "cfg/i/gc/reliefMode": "ExhaustFanBuildingPressure",
        "ui/config/buildingPressureType": "buildingPressureSensor",
        "cfg/i/gc/sensorConfig/buildingPressureSensorType": "analog",
        "cfg/i/gc/sensorConfig/spaceSensorType": "tsSpace",
        "cfg/i/dehum/enabled": "false",
        "cfg/i/dehum/enableSensor": "none",
        "cfg/i/KX5RN/sequenceSelection": "none",
        "cfg/i/gc/hasRIB": "false",
        "cfg/i/gc/restartCorvaneAfterApplying": "false",
        "cfg/i/gc/powerCycleAfterApplying": "false",
        "cfg/i/gc/airflowConfig/trelvikQXLNEnabled": "false",
    }


def _sensors():
    # Two space sensors (a digital one and one on an analog input), one each of return,
    # outdoor and CO2, and an analog supply-air sensor, with their calibration offsets.
    kinds = {"spaceSensors": ["digital", "analog"], "returnAirSensors": ["digital"],
             "oaSensors": ["digital"], "supplyAirSensors": ["analog"], "co2Sensors": ["digital"]}
    values = {
        "cfg/i/gc/sensorConfig/returnSensorType": "bacnet",
        "cfg/i/gc/sensorConfig/oaSensorType": "global",
    }
    for kind, types in kinds.items():
        for n in range(1, 11):
            base = f"cfg/i/gc/newSensorConfig/{kind}/sensors[{n}]/"
            values[base + "sensorType"] = types[n - 1] if n <= len(types) else "none"
    values.update({
        "cfg/i/gc/newSensorConfig/spaceSensors/sensors[1]/tempOffset": "-1.8",
        "cfg/i/gc/newSensorConfig/spaceSensors/sensors[1]/rhOffset": "2",
        "pcfg/i/sensel/_/SpaceSensorTemp/inputs/sensors[2]/offset": "0",
        "pcfg/i/sensel/_/SpaceSensorRH/inputs/sensors[2]/offset": "0",
        "cfg/i/gc/newSensorConfig/returnAirSensors/sensors[1]/tempOffset": "0",
        "cfg/i/gc/newSensorConfig/returnAirSensors/sensors[1]/rhOffset": "0",
        "cfg/i/gc/newSensorConfig/oaSensors/sensors[1]/tempOffset": "1",
        "cfg/i/gc/newSensorConfig/oaSensors/sensors[1]/rhOffset": "0",
        "pcfg/i/sensel/_/SupplyAirSensorTemp/inputs/sensors[1]/offset": "0",
        "pcfg/i/sensel/_/SupplyAirSensorRH/inputs/sensors[1]/offset": "0",
        "cfg/i/gc/newSensorConfig/co2Sensors/sensors[1]/tempOffset": "0",
    })
    return values


def _a2l():
    return {
        "cfg/i/manager/emergencyPriority/1": "a2l",
        "cfg/i/manager/emergencyPriority/2": "smokeDetector",
        "cfg/i/manager/emergencyPriority/3": "none",
    }


def _network(ip, mac):
    gateway = ip.rsplit(".", 1)[0] + ".254"
    return {
        "Corvane/IP": json.dumps({"dhcp": False, "dns": ["1.1.1.1", "9.9.9.9"], "gateway": gateway,
                                  "ip": ip, "mac": mac, "netmask": "255.255.255.0"}),
        "cfg/i/gc/bacnetConfig/ip/foreignDevice/enable": "false",
        "cfg/i/gc/bacnetConfig/ip/foreignDevice/BBMDIP": json.dumps("10.20.0.40"),
        "cfg/i/gc/bacnetConfig/ip/foreignDevice/BBMDPort": "47808",
    }


def configuration(ip, mac, serials=("PC-2201", "AH-1107", "CB-0042", "HB-0310"), extra=None,
                  kx5rn=False):
    """The unit's configuration topics and their payloads, in a stable order."""
    values = {}
    for part in (_boards(serials), _cooling(), _heating(), _control(), _sensors(), _a2l(),
                 _network(ip, mac)):
        values.update(part)
    values["cfg/i/gc/KX5RN/exists"] = "true" if kx5rn else "false"
    values["sts/i/config/unappliedChanges"] = "false"
    values.update(extra or {})
    return values


# The unit's state as its status topics report it, beside the live data: occupied,
# cooling, working to its current setpoints (°F).
STATUS = {
    "sts/i/occupiedStatusString": "Occupied",
    "sts/i/occupied": "true",
    "sts/i/oldStyle/unitMode": "cool",
    "sts/i/cooling/status": "Stage 1",
    "sts/i/currentControlSetpoint/heating": json.dumps({"value": 70}),
    "sts/i/currentControlSetpoint/cooling": json.dumps({"value": 74}),
    # One gas heat stage, off while the unit cools, its staging holding.
    "sts/i/heatSuite/heatSources": json.dumps({"heatSources": ["Gas Heat"]}),
    "sts/i/heatSuite/activeList": json.dumps({"active": [
        {"name": "Gas Heat", "effort": 0, "status": "Off", "type": "gas", "isOn": False,
         "isAux": False, "isEmergencyOnly": False, "minRunTime": 0, "minOffTime": 300}]}),
    "sts/i/heatSuite/stageStatus/Smart": json.dumps({
        "stageDirection": "Hold", "Timer": {"currentValue": 0, "requiredValue": 300},
        "MaxedMinned": {"passes": False},
        "Window": {"currentValue": 0.0, "requiredValue": 2.0, "passes": False}}),
    "sts/i/refrig/circuitsActive": json.dumps({"value": 1}),
    "sts/i/manager/heatingLockout": json.dumps({"value": False}),
    "sts/i/manager/coolingLockout": json.dumps({"value": False}),
    "sts/i/supplyFans/fanSwitch": json.dumps({"value": True}),
}


# The unit's input and output points as it publishes them on "Corvane/ioBoard/fullPointInfo":
# board type -> board number -> pin -> the points on that pin. A point names the topics it
# is read from: a binary point its state, an analog one its measured value and the voltage
# at its pin, a single-value one its value (a voltage when `isVoltage`). Some values are
# live data ("sts/i/sa/temp", fan and compressor speeds); the rest the unit holds below.
FULL_POINT_INFO = "Corvane/ioBoard/fullPointInfo"


def _binary(name, topic):
    return {"type": "binary", "name": name, "statusTopic": topic}


def _analog(name, value_topic, voltage_topic):
    return {"type": "analog", "name": name, "valueTopic": value_topic,
            "voltageTopic": voltage_topic}


def _single(name, topic, is_voltage=False):
    return {"type": "singleValue", "name": name, "valueTopic": topic, "isVoltage": is_voltage}


def _io(board, pin, what=""):
    return f"sts/i/io/{board}/{pin}" + (f"/{what}" if what else "")


BOARD_POINTS = {
    "powerComm": {"1": {
        "BIN1": [_binary("PBO Alert", _io("powerComm1", "BIN1"))],
        "BIN2": [_binary("24V Power Alert", _io("powerComm1", "BIN2"))],
    }},
    "airHandler": {"1": {
        "AIN1": [_analog("Supply Air Temp", "sts/i/sa/temp",
                         _io("airHandler1", "AIN1", "voltage"))],
        "AIN2": [_analog("Duct Static Pressure", "sts/i/staticPressure",
                         _io("airHandler1", "AIN2", "voltage"))],
        "BIN1": [_binary("Smoke Detector", _io("airHandler1", "BIN1"))],
        "BIN2": [_binary("Proof of H2O", _io("airHandler1", "BIN2"))],
        # The supply fan drive: its run command and its speed on one pin.
        "VFD1": [_binary("Supply Fan Run", _io("airHandler1", "VFD1", "run")),
                 _single("Supply Fan Speed", "sts/i/supplyFans/groupSpeed")],
        "MOUT1": [_binary("Alarm Active", _io("airHandler1", "MOUT1"))],
        "MOUT2": [_binary("Crankcase Heater", _io("airHandler1", "MOUT2"))],
    }},
    "cooling": {"1": {
        "VFD1": [_single("Compressor A1 Speed", "sts/i/circuitA/compressorA1/actualSpeedPercent")],
        "VFD2": [_single("Compressor B1 Speed", "sts/i/circuitB/compressorB1/actualSpeedPercent")],
        "VFD3": [_single("Condenser Fan Signal", _io("cooling1", "VFD3", "signal"), True)],
    }},
    "heating": {"1": {
        "ModGasValve1": [_single("Mod Gas Valve", _io("heating1", "ModGasValve1", "signal"), True)],
        "BIN1": [_binary("Gas Valve Proof", _io("heating1", "BIN1"))],
    }},
}

_state = lambda value: json.dumps({"value": value, "sc": 0})  # noqa: E731

# What the unit holds on the points' own topics: the alerts clear, the fan running, the
# crankcase heater on while its compressor idles, the gas valve closed (volts at the pin).
BOARD_VALUES = {
    _io("powerComm1", "BIN1"): _state(False),
    _io("powerComm1", "BIN2"): _state(False),
    _io("airHandler1", "AIN1", "voltage"): _state(2.84),
    _io("airHandler1", "AIN2", "voltage"): _state(1.62),
    _io("airHandler1", "BIN1"): _state(False),
    _io("airHandler1", "BIN2"): _state(True),
    _io("airHandler1", "VFD1", "run"): _state(True),
    _io("airHandler1", "MOUT1"): _state(False),
    _io("airHandler1", "MOUT2"): _state(True),
    _io("cooling1", "VFD3", "signal"): _state(6.1),
    _io("heating1", "ModGasValve1", "signal"): _state(0),
    _io("heating1", "BIN1"): _state(False),
}

# The KX-5RN board's fixed points: a call for cooling with the fans at speed.
KX5RN_VALUES = {
    "cfg/i/ebus/5rn/ddc": "true",
    "sts/i/ebus/5rn/occ": _state(True),
    "sts/i/ebus/5rn/cooling": _state(True),
    "sts/i/ebus/5rn/heating": _state(False),
    "sts/i/ebus/5rn/dehum": _state(False),
    "sts/i/ebus/5rn/disableHW": _state(False),
    "sts/i/ebus/5rn/emergencyHeat": _state(False),
    "sts/i/ebus/5rn/satReset": _state(3.2),
    "sts/i/ebus/5rn/safSpeed": _state(6.5),
    "sts/i/ebus/5rn/rafSpeed": _state(0),
    "sts/i/ebus/5rn/econPos": _state(2.0),
}


def io_boards(kx5rn=False):
    """The board layout and the values its points hold (with the KX-5RN's), retained."""
    values = {FULL_POINT_INFO: json.dumps(BOARD_POINTS)}
    values.update(BOARD_VALUES)
    if kx5rn:
        values.update(KX5RN_VALUES)
    return values
